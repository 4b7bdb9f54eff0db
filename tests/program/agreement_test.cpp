// The program and the core library side by side on the same files: the
// pipeline in memory writes the very bytes the program writes from the same
// text, password and decoy digits, reads a scrambled file as the program
// does, and refuses what the program refuses, with the program's message.
#include <veltrix/veltrix.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/envelope.h"
#include "core/pass_keys.h"
#include "core/pipeline.h"
#include "support/run_program.h"
#include "support/vector_file.h"

namespace veltrix::testing {
namespace {

const Random kNoDigits = [] { return 0; };
const std::string kMarkerLineOnDisk = "-=Quorvanel ][=-\r\n";

// Prose, and what the text-file convention and the coding treat apart: CR
// LF and a bare CR, NUL, bytes from 0x80 up, '!', '~' and a tab.
std::string mail_text(std::size_t size) {
  using namespace std::string_literals;
  return with_crlf(prose(size)) + "\r\n" + "nul\0\xFF\x80~!\tend\r\n"s;
}

// The random digit a decoy of the last scrambling pass stands for: that
// envelope is the file itself, and its first body line holds every decoy.
int last_pass_digit(const std::string& file, int row) {
  const Decoy& decoy = kDecoyTable[static_cast<std::size_t>(row)];
  const auto c = static_cast<unsigned char>(file[kMarkerLineOnDisk.size() + static_cast<std::size_t>(decoy.position)]);
  return decoy.base - c;
}

// The program draws one random digit in each of the first two passes and
// three in the last. Those of the last pass stand in the file; of the first
// two, only the pair that gives the program's file byte for byte will do.
TEST(ProgramAgreement, ThePipelineScramblesToTheProgramsBytesWithItsDigits) {
  ScratchDir dir;
  // A Ctrl-Z ends the text: nothing after it counts.
  const std::string file = mail_text(3000) + "\x1A" + "dropped";
  write_file(dir / "MAIL.TXT", file);
  Outcome run = run_veltrix(dir.path(), {"-s", "90817263", "MAIL.TXT"});
  ASSERT_EQ(run.status, 0) << run.after_banner;
  const std::string written = read_file(dir / "MAIL.SCR");

  std::vector<int> last_pass;
  for (int row = 2 * 4; row < kDecoyRows; ++row)
    if (kDecoyTable[static_cast<std::size_t>(row)].digit < 0) last_pass.push_back(last_pass_digit(written, row));
  ASSERT_EQ(last_pass.size(), 3u);
  for (int digit : last_pass) ASSERT_TRUE(digit >= 0 && digit <= 9) << "no decoy where one belongs";

  int matches = 0;
  for (int first = 0; first <= 9; ++first) {
    for (int second = 0; second <= 9; ++second) {
      const std::vector<int> digits = {first, second, last_pass[0], last_pass[1], last_pass[2]};
      std::size_t drawn = 0;
      const Random replay = [&] { return drawn < digits.size() ? digits[drawn++] : static_cast<int>(++drawn); };
      const vectors::Scrambled pipeline = vectors::scramble_in_memory(file, "90817263", replay);
      ASSERT_FALSE(pipeline.failure.failed());
      ASSERT_EQ(drawn, digits.size()) << "the pipeline drew another number of digits";
      if (pipeline.file != written) continue;
      ++matches;
      // The library's interface is the same pipeline.
      drawn = 0;
      EXPECT_EQ(scramble(file, "90817263", replay).text, written);
    }
  }
  EXPECT_EQ(matches, 1) << "no digits make the pipeline write the program's file";
}

TEST(ProgramAgreement, UnscramblesToTheSameBytes) {
  ScratchDir dir;
  Scrambled s = scramble(mail_text(2500), "27182818", [] { return 3; });
  ASSERT_TRUE(s.ok());
  // Mail around it, and the closing marker line lost.
  const std::string cut = s.text.substr(0, s.text.size() - kMarkerLineOnDisk.size());
  write_file(dir / "NOTE.SCR", "Subject: hi\r\n" + cut);
  Outcome run = run_veltrix(dir.path(), {"-u", "27182818", "NOTE"});
  ASSERT_EQ(run.status, 0) << run.after_banner;
  Unscrambled u = unscramble("Subject: hi\r\n" + cut, "27182818");
  EXPECT_TRUE(u.text == read_file(dir / "NOTE")) << "plain text differs";
  EXPECT_TRUE(u.closing_marker_missing);
  EXPECT_NE(run.output.find(closing_marker_caution()), std::string::npos);
}

TEST(ProgramAgreement, RefusesWhatTheProgramRefusesWithItsMessage) {
  const std::string good = prose(200);
  const std::string scrambled = scramble(good, "12345678", kNoDigits).text;
  struct Case {
    Error error;
    std::vector<std::string> args;  // operation, password, "X.TXT"
    std::string file;               // written as X.TXT and as X.SCR
  } cases[] = {
      {Error::kPasswordLength, {"-s", "123", "X.TXT"}, good},
      {Error::kPasswordNotNumeric, {"-u", "1234567a", "X.TXT"}, good},
      {Error::kTooSmall, {"-s", "12345678", "X.TXT"}, good.substr(0, 40)},
      {Error::kNotEncodable, {"-s", "12345678", "X.TXT"}, std::string(61, 'e')},
      {Error::kMarkerMissing, {"-u", "12345678", "X.TXT"}, good},
      // The outer envelope opens, the inner ones do not.
      {Error::kMarkerMissing, {"-u", "12345679", "X.TXT"}, scrambled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + std::string(message(c.error)));
    const Error got =
        c.args[0] == "-s" ? scramble(c.file, c.args[1], kNoDigits).error : unscramble(c.file, c.args[1]).error;
    EXPECT_EQ(got, c.error);
    ScratchDir dir;
    write_file(dir / "X.TXT", c.file);
    write_file(dir / "X.SCR", c.file);
    Outcome run = run_veltrix(dir.path(), c.args);
    EXPECT_EQ(run.status, 1);
    const std::string_view expected = message(c.error);
    ASSERT_GE(run.after_banner.size(), expected.size());
    EXPECT_EQ(run.after_banner.substr(run.after_banner.size() - expected.size()), expected);
  }
  EXPECT_EQ(message(Error::kNone), "");
}

}  // namespace
}  // namespace veltrix::testing
