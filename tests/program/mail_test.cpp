// Messages made by mail software, saved whole, through the built program:
// the file form and the filter give the letter; a message without a
// scrambled text is refused with the marker message and loses nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/mail_fixtures.h"
#include "support/run_program.h"

namespace veltrix::testing {
namespace {

const std::string kNoMarker = "\n\nERROR - Cannot find '-=Quorvanel ][=-' marker.\n\n";

TEST(Mail, TheFileFormUnscramblesAWholeMessage) {
  for (const mail::Fixture& fixture : mail::fixtures()) {
    SCOPED_TRACE(fixture.name);
    ScratchDir dir;
    write_file(dir / "MAIL.SCR", fixture.message);
    const Outcome run = run_veltrix(dir.path(), {"-u", mail::kPassword, "MAIL"});
    EXPECT_EQ(read_file(dir / "MAIL.SCR"), fixture.message);
    if (fixture.letter) {
      EXPECT_EQ(run.status, 0) << run.after_banner;
      EXPECT_EQ(run.after_banner, "");
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"MAIL", "MAIL.SCR"}));
      EXPECT_EQ(read_file(dir / "MAIL"), with_crlf(*fixture.letter));
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.after_banner, kNoMarker);
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"MAIL.SCR"});
    }
  }
}

TEST(Mail, TheFilterUnscramblesAWholeMessage) {
  for (const mail::Fixture& fixture : mail::fixtures()) {
    SCOPED_TRACE(fixture.name);
    ScratchDir dir;
    const StreamsOutcome run = run_veltrix_with_streams(dir.path(), {"-u", mail::kPassword, "-"}, fixture.message);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    if (fixture.letter) {
      EXPECT_EQ(run.status, 0) << run.errors;
      EXPECT_EQ(run.errors, "");
      EXPECT_TRUE(run.output == with_crlf(*fixture.letter));
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.errors, kNoMarker);
      EXPECT_EQ(run.output, "");
    }
  }
}

// A saved mailbox of two letters under two passwords: the filter gives
// each with its own, and tells no doubt.
TEST(Mail, TheFilterOpensEachLetterOfAMailboxWithItsOwnPassword) {
  const std::filesystem::path dir = VELTRIX_MAIL_DIR;
  const std::string box = mail::bytes_of(dir / "two-letters.mbox");
  const std::pair<const char*, const char*> letters[] = {{mail::kPassword, "two-letters-1.txt"},
                                                         {"27182818", "two-letters-2.txt"}};
  for (const auto& [password, name] : letters) {
    SCOPED_TRACE(name);
    ScratchDir scratch;
    const StreamsOutcome run = run_veltrix_with_streams(scratch.path(), {"-u", password, "-"}, box);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(run.output == with_crlf(mail::bytes_of(dir / name)));
  }
}

}  // namespace
}  // namespace veltrix::testing
