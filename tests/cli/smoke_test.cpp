/*
 * Scrambles a letter and unscrambles it under the same key through the command line, checking the
 * recovered text and the directory.
 */
#include <gtest/gtest.h>

#include "support/run_program.h"

namespace veltrix::testing {
namespace {

TEST(Smoke, LetterRoundTrips) {
  ScratchDir dir;
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Line " + std::to_string(i) + ": the quick brown fox.\tTab/slash\\.\n";
  write_file(dir / "LETTER.TXT", text);
  auto s = run_veltrix(dir.path(), {"-s", "12345678", "LETTER.TXT"});
  ASSERT_EQ(s.status, 0) << s.after_banner;
  auto u = run_veltrix(dir.path(), {"-u", "12345678", "LETTER.TXT"});
  ASSERT_EQ(u.status, 0) << u.after_banner;
  // Text-mode writing turns each "\n" into CR LF.
  EXPECT_EQ(read_file(dir / "LETTER"), with_crlf(text));
  // An exact listing, so a leftover work file fails too.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"LETTER", "LETTER.SCR", "LETTER.TXT"}));
}

}  // namespace
}  // namespace veltrix::testing
