// The password from the environment or a file, in the password's place on
// the command line: the same run, byte for byte, as with the password
// typed there, and the same refusals with the same messages.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace veltrix::testing {
namespace {

const std::string kPassword = "86421357";

std::string letter() {
  std::string text;
  while (text.size() < 2000) text += "Dear Ruth, the seeds came on Tuesday; the beans went into the long bed.\n";
  return text;
}

// Sets an environment variable for the runs of one test.
class Variable {
 public:
  Variable(std::string name, const std::string& value) : name_(std::move(name)) { set_environment(name_, value); }
  ~Variable() { set_environment(name_, std::nullopt); }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  std::string name_;
};

// Each source word with what makes it give kPassword: a variable, or a
// password file (written into the run's directory).
struct Source {
  std::string word;
  std::string file_content;  // for file: sources
};

const Source kSources[] = {
    {"env:VELTRIX_TEST_PASSWORD", ""},
    {"file:PASSWORD.TXT", kPassword + "\n"},
    {"file:PASSWORD.TXT", kPassword + "\r\nthe rest is not read\n"},
    {"file:PASSWORD.TXT", kPassword},  // no line end at all
};

TEST(PasswordSource, GivesTheRunOfTheTypedPasswordByteForByte) {
  const Variable variable("VELTRIX_TEST_PASSWORD", kPassword);
  for (const Source& source : kSources) {
    SCOPED_TRACE(source.word + " holding " + ::testing::PrintToString(source.file_content));
    ScratchDir dir;
    write_file(dir / "LETTER.TXT", letter());
    if (!source.file_content.empty()) write_file(dir / "PASSWORD.TXT", source.file_content);
    // Scrambled with the source, unscrambled with the typed password.
    const Outcome scrambled = run_veltrix(dir.path(), {"-s", source.word, "LETTER.TXT"});
    EXPECT_EQ(scrambled.status, 0) << scrambled.after_banner;
    EXPECT_EQ(scrambled.after_banner, "");
    const Outcome typed = run_veltrix(dir.path(), {"-u", kPassword, "LETTER"});
    EXPECT_EQ(typed.status, 0) << typed.after_banner;
    const std::string by_typed = read_file(dir / "LETTER");
    EXPECT_TRUE(by_typed == with_crlf(letter()));
    // Unscrambled with the source: the same screens and the same file.
    const Outcome sourced = run_veltrix(dir.path(), {"-u", source.word, "LETTER"});
    EXPECT_EQ(sourced.status, 0) << sourced.after_banner;
    EXPECT_EQ(sourced.output, typed.output);
    EXPECT_TRUE(read_file(dir / "LETTER") == by_typed);
  }
}

// What a source gives is checked as a typed password is: the refusals and
// their messages are the typed word's, and nothing is touched.
TEST(PasswordSource, GivesTheTypedPasswordsRefusals) {
  for (const std::string wrong : {"1234567", "123456789", "1234567x", ""}) {
    SCOPED_TRACE("password " + ::testing::PrintToString(wrong));
    ScratchDir dir;
    write_file(dir / "LETTER.TXT", letter());
    write_file(dir / "PASSWORD.TXT", wrong + "\n");
    const Variable variable("VELTRIX_TEST_PASSWORD", wrong);
    const Outcome typed = run_veltrix(dir.path(), {"-s", wrong, "LETTER.TXT"});
    EXPECT_EQ(typed.status, 1);
    for (const std::string source : {"env:VELTRIX_TEST_PASSWORD", "file:PASSWORD.TXT"}) {
      const Outcome sourced = run_veltrix(dir.path(), {"-s", source, "LETTER.TXT"});
      EXPECT_EQ(sourced.status, 1) << source;
      EXPECT_EQ(sourced.output, typed.output) << source;
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"LETTER.TXT", "PASSWORD.TXT"}));
  }
}

// An unset variable gives no password, refused as too short; a password
// file that cannot be read ends the run with the read message naming it.
TEST(PasswordSource, AMissingSourceIsRefusedBeforeAnythingIsTouched) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", letter());
  set_environment("VELTRIX_TEST_UNSET", std::nullopt);
  const Outcome unset = run_veltrix(dir.path(), {"-s", "env:VELTRIX_TEST_UNSET", "LETTER.TXT"});
  EXPECT_EQ(unset.status, 1);
  EXPECT_TRUE(unset.output.ends_with("\nERROR - Password MUST be 8 digits!\n\n")) << unset.output;
  const Outcome no_file = run_veltrix(dir.path(), {"-s", "file:NO-SUCH-FILE", "LETTER.TXT"});
  EXPECT_EQ(no_file.status, 1);
  EXPECT_EQ(no_file.after_banner, "\n\nERROR - Cannot read file - NO-SUCH-FILE\n\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"LETTER.TXT"}));
}

}  // namespace
}  // namespace veltrix::testing
