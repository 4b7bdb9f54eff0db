// The command-line checks through the built program: which message a bad
// command line gets, in which order the checks decide, and that nothing in
// the directory is touched.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "program/screen.h"
#include "support/run_program.h"

namespace veltrix::testing {
namespace {

const std::string kLength = "\nERROR - Password MUST be 8 digits!\n\n";
const std::string kNumeric = "\nERROR - Password MUST be numeric!\n\n";

struct BadLine {
  std::vector<std::string> args;
  std::string message;  // printed after the usage text
};

TEST(CommandLine, RefusedWithUsageAndTheFirstFailingCheck) {
  const BadLine cases[] = {
      // Wrong word count: usage only, however bad the other words are.
      {{}, ""},
      {{"-s"}, ""},
      {{"-s", "12345678"}, ""},
      {{"-s", "12345678", "LETTER.TXT", "extra"}, ""},
      {{"-x", "bad", "LETTER.TXT", "extra"}, ""},
      {{"-s", "12345678", "LETTER.TXT", ""}, ""},
      // The length decides before the characters are looked at.
      {{"-s", "1234567", "LETTER.TXT"}, kLength},
      {{"-s", "123456789", "LETTER.TXT"}, kLength},
      {{"-s", "", "LETTER.TXT"}, kLength},
      {{"-s", "abc4567", "LETTER.TXT"}, kLength},
      {{"-u", "abcdefghi", "LETTER.TXT"}, kLength},
      {{"-s", "1234567\xef\xbc\x91", "LETTER.TXT"}, kLength},  // a wide digit is three bytes
      // Eight characters, one of them no ASCII digit, wherever it stands.
      {{"-s", "a2345678", "LETTER.TXT"}, kNumeric},
      {{"-s", "1234567a", "LETTER.TXT"}, kNumeric},
      {{"-u", "1234 678", "LETTER.TXT"}, kNumeric},
      {{"-s", "12345/78", "LETTER.TXT"}, kNumeric},  // the neighbours of '0' and '9'
      {{"-s", "12345:78", "LETTER.TXT"}, kNumeric},
      {{"-s", "1234567\x80", "LETTER.TXT"}, kNumeric},  // bytes from 0x80 up are no digits
      {{"-s",
        "\xb9"
        "2345678",
        "LETTER.TXT"},
       kNumeric},
      {{"-s", "\xff\xff\xff\xff\xff\xff\xff\xff", "LETTER.TXT"}, kNumeric},
      {{"-s", "123456\xd9\xa1", "LETTER.TXT"}, kNumeric},
      // The operation word is not looked at before the password.
      {{"-x", "1234567a", "LETTER.TXT"}, kNumeric},
      {{"", "1234567", "scwork"}, kLength},
  };
  for (const BadLine& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) shown += " [" + arg + "]";
    SCOPED_TRACE(shown);
    if (const std::string why = command_line_refusal(c.args); !why.empty()) {
      std::cout << "not run: " << shown << ": " << why << "\n";
      continue;
    }
    ScratchDir dir;
    write_file(dir / "LETTER.TXT", "plain text\n");
    write_file(dir / "scwork", "left by an earlier run\n");
    Outcome run = run_veltrix(dir.path(), c.args);
    EXPECT_EQ(run.status, 1);
    // The whole title first, then the usage text and the message, no escape.
    EXPECT_EQ(run.output, title_text() + usage_text() + c.message);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"LETTER.TXT", "scwork"}));
    EXPECT_EQ(read_file(dir / "scwork"), "left by an earlier run\n");
  }
}

}  // namespace
}  // namespace veltrix::testing
