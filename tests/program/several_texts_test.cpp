// A file that holds two scrambled texts, each under its own password,
// through the built program: each password gives its own letter, and the
// run shows and leaves exactly what a run over that text alone does; the
// text it tried first and passed over shows nothing.
#include <gtest/gtest.h>

#include <veltrix/veltrix.h>

#include <string>
#include <vector>

#include "support/run_program.h"

namespace veltrix::testing {
namespace {

// A third password, "55556666", appears in the tests below and opens neither text.
const std::string kFirstPassword = "11112222";
const std::string kSecondPassword = "33334444";
const std::string kFirstLetter = "Dear Ann,\nthe first letter, with words enough for some lines of scrambled text.\n";
const std::string kSecondLetter = "Dear Bob,\nthe second letter, under a password of its own, and as long.\n";

// The digit source counts 0 to 9 and round again from a fresh counter at each call, so a letter
// and password give the same text in every run of the tests, with no clock involved.
std::string scrambled(const std::string& letter, const std::string& password) {
  int next = 0;
  return scramble(letter, password, [&next] { return next++ % 10; }).text;
}

// Puts "> " before each line as a mail reply does; lines are cut after the line feed, so a CR
// before it stays in place. The text must end in a line feed: without one, find gives npos, end +
// 1 wraps to 0 and the loop starts over.
std::string quoted(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    out += "> " + text.substr(at, end - at + 1);
    at = end + 1;
  }
  return out;
}

// These three are built from the constants above them, and initialization within a file follows
// the order of definition, so they have to stay below.
const std::string kFirst = scrambled(kFirstLetter, kFirstPassword);
const std::string kSecond = scrambled(kSecondLetter, kSecondPassword);
// Only the second text is quoted, yet the tests compare it with a run over the unquoted kSecond,
// so the quote marks must make no difference either.
const std::string kBoth = "Ann's letter:\r\n" + kFirst + "\r\nand Bob's, in a reply:\r\n" + quoted(kSecond);

TEST(SeveralTexts, TheFileFormRunsTheTextThePasswordOpensAsIfItStoodAlone) {
  struct Case {
    const char* name;
    std::string password;
    std::string alone;  // the text that run stands for
  };
  const Case cases[] = {
      {"the first", kFirstPassword, kFirst},
      {"the second", kSecondPassword, kSecond},
      {"neither: the first text's outcome", "55556666", kFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two directories let both runs use the same file name, so screens and directory entries can
    // be compared as they are.
    ScratchDir both_dir, alone_dir;
    write_file(both_dir / "BOTH.SCR", kBoth);
    write_file(alone_dir / "BOTH.SCR", c.alone);
    const Outcome both = run_veltrix(both_dir.path(), {"-u", c.password, "BOTH"});
    const Outcome alone = run_veltrix(alone_dir.path(), {"-u", c.password, "BOTH"});
    EXPECT_EQ(both.status, alone.status);
    EXPECT_EQ(both.output, alone.output);
    EXPECT_EQ(both_dir.entries(), alone_dir.entries());
    if (alone.status == 0) {
      EXPECT_EQ(read_file(both_dir / "BOTH"), read_file(alone_dir / "BOTH"));
    }
  }
  // The comparisons above would also hold if both runs went wrong in the same way; this pins the
  // letter itself.
  ScratchDir dir;
  write_file(dir / "BOTH.SCR", kBoth);
  ASSERT_EQ(run_veltrix(dir.path(), {"-u", kSecondPassword, "BOTH"}).status, 0);
  EXPECT_EQ(read_file(dir / "BOTH"), with_crlf(kSecondLetter));
}

TEST(SeveralTexts, TheFilterRunsTheTextThePasswordOpensAsIfItStoodAlone) {
  for (const std::string& password : {kFirstPassword, kSecondPassword, std::string("55556666")}) {
    SCOPED_TRACE(password);
    ScratchDir dir;
    const StreamsOutcome both = run_veltrix_with_streams(dir.path(), {"-u", password, "-"}, kBoth);
    // A password that opens neither text is held to the outcome of the first one.
    const std::string& alone_text = password == kSecondPassword ? kSecond : kFirst;
    const StreamsOutcome alone = run_veltrix_with_streams(dir.path(), {"-u", password, "-"}, alone_text);
    EXPECT_EQ(both.status, alone.status);
    EXPECT_TRUE(both.output == alone.output);
    EXPECT_EQ(both.errors, alone.errors);
    // The filter leaves no file behind, whether or not the password opened a text.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
  }
  ScratchDir dir;
  EXPECT_TRUE(run_veltrix_with_streams(dir.path(), {"-u", kSecondPassword, "-"}, kBoth).output ==
              with_crlf(kSecondLetter));
}

// A line near the end of the body one byte longer, as a mail program that
// quotes a line beginning "From " leaves it.
std::string with_a_line_lengthened(const std::string& text) {
  // Each step moves end back one line feed, so the line changed is the third from the end:
  // "a\nb\nc\nd\n" has end at 7, 5, then 3, start at 2, and becomes "a\n>b\nc\nd\n". With the
  // marker line last, that is the body line before the last one.
  std::size_t end = text.size();
  for (int line = 0; line < 3; ++line) end = text.rfind('\n', end - 1);
  const std::size_t start = text.rfind('\n', end - 1) + 1;
  return text.substr(0, start) + ">" + text.substr(start);
}

TEST(SeveralTexts, AChangedTextSaysSoWhereAPersonReadsTheScreen) {
  std::string long_letter;
  for (int line = 0; line < 12; ++line) long_letter += "Line " + std::to_string(line) + " of a longer letter.\n";
  const std::string changed = with_a_line_lengthened(scrambled(long_letter, kFirstPassword));
  const std::string words = "The scrambled text was changed on the way";
  ScratchDir dir;
  write_file(dir / "CHANGED.SCR", changed);
  Outcome shown;
  StreamsOutcome filtered;
  try {
    shown = run_veltrix_on_terminal(dir.path(), {"-u", kFirstPassword, "CHANGED"});
    filtered = run_veltrix_with_streams(dir.path(), {"-u", kFirstPassword, "-"}, changed, true);
  } catch (const std::runtime_error& no_terminal) {
    GTEST_SKIP() << "no pseudo-terminal here: " << no_terminal.what();
  }
  EXPECT_NE(shown.after_banner.find(words), std::string::npos) << shown.after_banner;
  EXPECT_NE(filtered.errors.find(words), std::string::npos) << filtered.errors;
  // Without a terminal the words are left out but the status stays the same, so it is compared
  // with the terminal run's and not with a fixed number.
  const Outcome piped = run_veltrix(dir.path(), {"-u", kFirstPassword, "CHANGED"});
  EXPECT_EQ(piped.status, shown.status);
  EXPECT_EQ(piped.output.find(words), std::string::npos);
}

}  // namespace
}  // namespace veltrix::testing
