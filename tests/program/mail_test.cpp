// Messages made by mail software, saved whole, through the built program:
// the file form and the filter give the letter; a message without a
// scrambled text is refused with the marker message and loses nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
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

// A saved mailbox of letters, each scrambled under its own password, as
// mailboxes.txt lists them: each password opens its own letter in both
// forms, and nothing tells a doubt.
TEST(Mail, EachLetterOfASavedMailboxOpensWithItsOwnPassword) {
  const std::filesystem::path mail_dir = VELTRIX_MAIL_DIR;
  std::istringstream listing(mail::bytes_of(mail_dir / "mailboxes.txt"));
  bool listed = false;
  for (std::string line; std::getline(listing, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string box_name, password, letter_name;
    fields >> box_name >> password >> letter_name;
    SCOPED_TRACE(box_name + " " + password);
    listed = true;
    const std::string box = mail::bytes_of(mail_dir / box_name);
    const std::string letter = with_crlf(mail::bytes_of(mail_dir / (letter_name + ".txt")));
    ScratchDir dir;
    write_file(dir / "MAIL.SCR", box);
    const Outcome file_form = run_veltrix(dir.path(), {"-u", password, "MAIL"});
    EXPECT_EQ(file_form.status, 0) << file_form.after_banner;
    EXPECT_EQ(file_form.after_banner, "");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"MAIL", "MAIL.SCR"}));
    EXPECT_TRUE(read_file(dir / "MAIL") == letter);
    ScratchDir filter_dir;
    const StreamsOutcome filter = run_veltrix_with_streams(filter_dir.path(), {"-u", password, "-"}, box);
    EXPECT_EQ(filter.status, 0) << filter.errors;
    EXPECT_EQ(filter.errors, "");
    EXPECT_TRUE(filter.output == letter);
  }
  EXPECT_TRUE(listed);
}

// A text changed on the way beyond what reading it undoes, alone in its
// message (its lines re-wrapped by a web mail, or its bytes read in a code
// page whose letters no byte stands for), is read as it always was:
// refused in both forms, with what each told before, leaving no file.
TEST(Mail, ATextChangedBeyondReadingIsRefusedAsBefore) {
  const std::string caution = "\n\nCAUTION: End-of-file mark NOT found.\n\n";
  const struct {
    const char* name;
    std::string filter_errors;
  } cases[] = {
      {"changed-rewrapped-50.eml", caution + kNoMarker},
      {"changed-rewrapped-72-joined.eml", kNoMarker},
      {"changed-utf-8-from-windows-1251.eml", kNoMarker},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = mail::bytes_of(std::filesystem::path(VELTRIX_MAIL_DIR) / c.name);
    ScratchDir dir;
    write_file(dir / "MAIL.SCR", message);
    const Outcome file_form = run_veltrix(dir.path(), {"-u", mail::kPassword, "MAIL"});
    EXPECT_EQ(file_form.status, 1);
    EXPECT_EQ(file_form.after_banner, kNoMarker);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"MAIL.SCR"});
    const StreamsOutcome filter = run_veltrix_with_streams(dir.path(), {"-u", mail::kPassword, "-"}, message);
    EXPECT_EQ(filter.status, 1);
    EXPECT_EQ(filter.errors, c.filter_errors);
    EXPECT_EQ(filter.output, "");
  }
}

}  // namespace
}  // namespace veltrix::testing
