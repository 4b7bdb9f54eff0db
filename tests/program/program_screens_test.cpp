// What the built program puts on the console: the title first, a banner
// after every copy and nothing else on success; the clear-screen escape
// only on a terminal.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "screen/screen.h"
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

}  // namespace
}  // namespace veltrix::testing
