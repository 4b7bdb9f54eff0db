// What the built program puts on the console: the title first, a banner
// after every copy and nothing else on success; the clear-screen escape
// and the plain words beneath a message only on a terminal.
#include <veltrix/veltrix.h>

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

  // A wrong command line on a terminal: the title's clear screen, then the
  // usage text with the password's other forms beneath it; piped, the usage
  // text alone.
  Outcome refused = run_veltrix_on_terminal(dir.path(), {"-s", "1234"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(without_escapes(refused.output), title_text() + usage_text() + password_forms_text());
  EXPECT_EQ(run_veltrix(dir.path(), {"-s", "1234"}).output, title_text() + usage_text());
  EXPECT_EQ(refused.output.front(), '\x1b');
}

// A scrambled text cut short in the mail: with its closing marker line gone
// the first pass cautions; with its last body line gone too, every pass
// does. On a terminal each caution has its hint beneath it, and each banner
// redraw clears the screen, so it shows every caution given so far again
// below itself, and the final screen still holds them all; piped, the
// output is each caution once, where it was given, without the hint.
TEST(ProgramScreens, CautionsStayOnTheFinalScreenOfATerminal) {
  const std::string caution = "\n\nCAUTION: End-of-file mark NOT found.\n\n";
  const std::string hint = "The end of the scrambled text is missing, so the letter may be cut short.\n";
  const std::string clear = "\x1b[2J\x1b[H";
  ScratchDir source;
  write_file(source / "LETTER.TXT", prose(3000));
  ASSERT_EQ(run_veltrix(source.path(), {"-s", "12345678", "LETTER.TXT"}).status, 0);
  const std::string scrambled = read_file(source / "LETTER.SCR");

  struct Case {
    int lines_cut;           // from the end of the scrambled file
    std::vector<int> given;  // cautions in passes 0, 1, 2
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
      const std::string given = times(caution + hint, c.given[pass]);
      given_so_far += given;
      piped_expected += times(caution, c.given[pass]) + banner_text();
      shown_expected += given + clear + banner_text() + given_so_far;
    }
    EXPECT_EQ(piped.output, piped_expected);
    EXPECT_EQ(shown.output, shown_expected);
    const std::string final_screen = shown.output.substr(shown.output.rfind(clear) + clear.size());
    EXPECT_EQ(final_screen, banner_text() + given_so_far);
  }
}

// A letter whose heading is centred with blanks: 30 + 3 + 13 of its first
// 61 characters.
const std::string kCentredHeading =
    "                              A LETTER TO ANNA\n"
    "\n"
    "                            written in May, 2026\n"
    "\n"
    "Dear Anna,\n"
    "thank you for the parcel. It came on Monday and all of it was whole;\n"
    "the cakes were gone the same evening.\n"
    "Love, Bea\n";
// The same centred with tabs under blank lines: 3 + 6 + 3 + 6 + 3 + 1 line
// breaks and tabs among the first 61.
const std::string kTabbedHeading =
    "\n\n\n\t\t\t\t\t\tA LETTER TO ANNA\n\n\n\t\t\t\t\t\tMay 2026\n\n\n"
    "Dear Anna,\n"
    "thank you for the parcel. It came on Monday and all of it was whole.\n";
const std::string kMoveTheHeading = "Start with a line of ordinary words, or move a centred heading to the margin.\n";

std::string scrambled_letter() {
  const Scrambled s = veltrix::scramble(prose(2000), "12345678", [] { return 0; });
  EXPECT_TRUE(s.ok());
  return s.text;
}

// A run as the user makes it: what a pipe receives, and what a terminal
// shows with its clear-screen escapes taken out.
struct Seen {
  Outcome piped, shown;
};

// One run or another of the file form, in a directory of its own each.
Seen seen_both_ways(const std::string& file_name, const std::string& content, const std::vector<std::string>& args) {
  Seen seen;
  for (Outcome* outcome : {&seen.piped, &seen.shown}) {
    ScratchDir dir;
    write_file(dir / file_name, content);
    *outcome = outcome == &seen.piped ? run_veltrix(dir.path(), args) : run_veltrix_on_terminal(dir.path(), args);
  }
  return seen;
}

struct HintCase {
  const char* what;
  const char* operation;
  const char* password;
  std::string content;  // of LETTER.TXT when scrambling, LETTER.SCR when unscrambling
  int banners;          // drawn before the message, or before the end
  std::string message;  // empty for a run that goes to the end
  std::string hint;
};

// Every refusal of a text, and a wrong password that opens every envelope:
// the message and the status as ever, the plain words beneath them.
std::vector<HintCase> hint_cases() {
  const std::string scrambled = scrambled_letter();
  return {
      {"centred heading", "-s", "12345678", kCentredHeading, 1, std::string(message(Error::kNotEncodable)),
       "46 of the first 61 characters are blanks; 21 (a third) are too many.\n" + kMoveTheHeading},
      {"heading centred with tabs", "-s", "12345678", kTabbedHeading, 1, std::string(message(Error::kNotEncodable)),
       "22 of the first 61 are line breaks, tabs, accents or other special characters;\n"
       "21 (a third) of that kind are too many. Start with a line of ordinary words.\n"},
      {"too small", "-s", "12345678", "Dear Anna,\nsee you on Sunday.\nBea\n", 1,
       std::string(message(Error::kTooSmall)), "The text has 34 characters; it needs at least 56.\n"},
      {"no scrambled text", "-u", "12345678", kCentredHeading, 1, std::string(message(Error::kMarkerMissing)),
       "No scrambled text found in this file (nor in the mail's parts or quotes).\n"},
      {"another second half", "-u", "12345679", scrambled, 2, std::string(message(Error::kMarkerMissing)),
       "The scrambled text was found, but this password does not open it\n"
       "(or the text was changed on the way).\n"},
      {"same second and third pass keys", "-u", "92345678", scrambled, 4, "",
       "The password is probably wrong: the scrambled text does not fit it,\n"
       "so what came out may be garbage.\n"},
  };
}

std::string screens_before(int banners) { return title_text() + times(banner_text(), banners); }

TEST(ProgramScreens, OnATerminalPlainWordsFollowTheMessage) {
  for (const HintCase& c : hint_cases()) {
    SCOPED_TRACE(c.what);
    const bool scrambling = c.operation == std::string("-s");
    Seen seen;
    try {
      seen = seen_both_ways(scrambling ? "LETTER.TXT" : "LETTER.SCR", c.content,
                            {c.operation, c.password, scrambling ? "LETTER.TXT" : "LETTER"});
    } catch (const std::runtime_error& no_terminal) {
      GTEST_SKIP() << "no pseudo-terminal here: " << no_terminal.what();
    }
    const int status = c.message.empty() ? 0 : 1;
    EXPECT_EQ(seen.piped.status, status);
    EXPECT_EQ(seen.shown.status, status);
    EXPECT_EQ(seen.piped.output, screens_before(c.banners) + c.message) << "piped, the output is as it always was";
    EXPECT_EQ(without_escapes(seen.shown.output), screens_before(c.banners) + c.message + c.hint);
  }
}

// A name mistyped, or a scrambled file not there under the name that
// unscrambling reads: on a terminal the name it looked for follows the
// message; piped, the message stands alone.
TEST(ProgramScreens, AMissingInputIsNamedOnATerminal) {
  const std::string unscrambling_reads = "Unscrambling reads the scrambled file: the name given, ending in .SCR.\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string message, hint;
  } cases[] = {
      {"scrambling a mistyped name",
       {"-s", "12345678", "LETTR.TXT"},
       "ERROR - Cannot open workfile.\n\n",
       "No file named LETTR.TXT here.\n"},
      {"unscrambling the plain file's name",
       {"-u", "12345678", "LETTER.TXT"},
       "\n\nERROR - Cannot open input file.\n\n",
       "No file named LETTER.SCR here.\n" + unscrambling_reads},
      {"unscrambling a mistyped name",
       {"-u", "12345678", "LETTR"},
       "\n\nERROR - Cannot open input file.\n\n",
       "No file named LETTR.SCR here.\n" + unscrambling_reads},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Seen seen;
    try {
      seen = seen_both_ways("LETTER.TXT", prose(1000), c.args);
    } catch (const std::runtime_error& no_terminal) {
      GTEST_SKIP() << "no pseudo-terminal here: " << no_terminal.what();
    }
    EXPECT_EQ(seen.piped.status, 1);
    EXPECT_EQ(seen.shown.status, 1);
    EXPECT_EQ(seen.piped.output, screens_before(1) + c.message);
    EXPECT_EQ(without_escapes(seen.shown.output), screens_before(1) + c.message + c.hint);
  }
}

// The filter shows the words on standard error when that is a terminal;
// when it is not, standard error holds the message alone.
TEST(ProgramScreens, TheFilterShowsPlainWordsOnATerminalOnly) {
  for (const HintCase& c : hint_cases()) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::vector<std::string> args = {c.operation, c.password, "-"};
    StreamsOutcome shown;
    try {
      shown = run_veltrix_with_streams(dir.path(), args, c.content, true);
    } catch (const std::runtime_error& no_terminal) {
      GTEST_SKIP() << "no terminal here: " << no_terminal.what();
    }
    const StreamsOutcome piped = run_veltrix_with_streams(dir.path(), args, c.content);
    EXPECT_EQ(piped.status, shown.status);
    EXPECT_EQ(piped.output, shown.output);
    EXPECT_EQ(piped.errors, c.message);
    EXPECT_EQ(without_escapes(shown.errors), screens_before(c.banners) + c.message + c.hint);
  }
}

}  // namespace
}  // namespace veltrix::testing
