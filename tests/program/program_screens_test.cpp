// What the built program puts on the console: the title first, a banner
// after every copy and nothing else on success; the clear-screen escape
// only on a terminal.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "program/screen.h"
#include "support/run_program.h"

namespace veltrix::testing {
namespace {

std::string times(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// Drops every control sequence ESC [ parameters final-letter.
std::string without_escapes(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// A completed run shows the title and then redraws the banner after the
// copy in, after passes 0 and 1 and after the final copy.
TEST(ProgramScreens, CompletedRunShowsTitleAndFourBanners) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", prose(1000));
  for (const char* op : {"-s", "-u"}) {
    SCOPED_TRACE(op);
    Outcome run = run_veltrix(dir.path(), {op, "12345678", "LETTER.TXT"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, title_text() + times(banner_text(), 4));
  }
}

TEST(ProgramScreens, OnATerminalEveryScreenIsClearedFirst) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", prose(1000));
  Outcome piped = run_veltrix(dir.path(), {"-s", "12345678", "LETTER.TXT"});
  Outcome shown;
  try {
    shown = run_veltrix_on_terminal(dir.path(), {"-s", "12345678", "LETTER.TXT"});
  } catch (const std::runtime_error& no_terminal) {
    GTEST_SKIP() << "no pseudo-terminal here: " << no_terminal.what();
  }
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(piped.output.find('\x1b'), std::string::npos);
  // Same text, with the escapes in front of the title and each banner.
  EXPECT_EQ(without_escapes(shown.output), piped.output);
  EXPECT_EQ(shown.output.front(), '\x1b');
  std::size_t screens = 0;
  for (std::size_t at = shown.output.find("\n\nThe Quorvanel ]["); at != std::string::npos;
       at = shown.output.find("\n\nThe Quorvanel ][", at + 1)) {
    ++screens;
    // Right in front of the banner stands a control sequence, nothing else.
    std::size_t escape = shown.output.rfind('\x1b', at);
    ASSERT_NE(escape, std::string::npos) << "banner " << screens;
    EXPECT_EQ(without_escapes(shown.output.substr(escape, at - escape)), "") << "banner " << screens;
  }
  EXPECT_EQ(screens, 4u);

  // A wrong command line on a terminal: the title's clear screen, then text.
  Outcome refused = run_veltrix_on_terminal(dir.path(), {"-s", "1234"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(without_escapes(refused.output), title_text() + usage_text());
  EXPECT_EQ(refused.output.front(), '\x1b');
}

// A scrambled text cut short in the mail: with its closing marker line gone
// the first pass cautions; with its last body line gone too, every pass
// does. On a terminal each banner redraw clears the screen, so it shows
// every caution given so far again below itself, and the final screen
// still holds them all; piped, the output is each caution once, where it
// was given.
TEST(ProgramScreens, CautionsStayOnTheFinalScreenOfATerminal) {
  const std::string caution = "\n\nCAUTION: End-of-file mark NOT found.\n\n";
  const std::string clear = "\x1b[2J\x1b[H";
  ScratchDir source;
  write_file(source / "LETTER.TXT", prose(3000));
  ASSERT_EQ(run_veltrix(source.path(), {"-s", "12345678", "LETTER.TXT"}).status, 0);
  const std::string scrambled = read_file(source / "LETTER.SCR");

  struct Case {
    int lines_cut;            // from the end of the scrambled file
    std::vector<int> given;   // cautions in passes 0, 1, 2
  };
  for (const Case& c : {Case{1, {1, 0, 0}}, Case{2, {1, 1, 1}}}) {
    SCOPED_TRACE(std::to_string(c.lines_cut) + " lines cut");
    std::size_t end = scrambled.size();
    for (int line = 0; line < c.lines_cut; ++line) end = scrambled.rfind("\r\n", end - 3) + 2;
    ScratchDir dir;
    write_file(dir / "LETTER.SCR", scrambled.substr(0, end));
    Outcome piped = run_veltrix(dir.path(), {"-u", "12345678", "LETTER"});
    Outcome shown;
    try {
      shown = run_veltrix_on_terminal(dir.path(), {"-u", "12345678", "LETTER"});
    } catch (const std::runtime_error& no_terminal) {
      GTEST_SKIP() << "no pseudo-terminal here: " << no_terminal.what();
    }
    ASSERT_EQ(piped.status, 0) << piped.after_banner;
    ASSERT_EQ(shown.status, 0) << shown.after_banner;

    // The banner after the copy in, then each pass with its cautions and
    // the banner after its copy.
    std::string piped_expected = title_text() + banner_text();
    std::string shown_expected = clear + title_text() + clear + banner_text();
    std::string given_so_far;
    for (int pass = 0; pass < 3; ++pass) {
      const std::string given = times(caution, c.given[pass]);
      given_so_far += given;
      piped_expected += given + banner_text();
      shown_expected += given + clear + banner_text() + given_so_far;
    }
    EXPECT_EQ(piped.output, piped_expected);
    EXPECT_EQ(shown.output, shown_expected);
    const std::string final_screen = shown.output.substr(shown.output.rfind(clear) + clear.size());
    EXPECT_EQ(final_screen, banner_text() + given_so_far);
  }
}

}  // namespace
}  // namespace veltrix::testing
