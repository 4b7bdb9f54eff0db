// An input that holds several scrambled texts: every form of the run
// unscrambles the first the password opens, and says of it just what a run
// over that text alone says.
#include "core/text_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/envelope.h"
#include "core/hints.h"
#include "core/memory_workspace.h"
#include "core/threaded_chain.h"

namespace veltrix::testing {
namespace {

const char* const kFirstPassword = "11112222";
const char* const kSecondPassword = "33334444";
const std::string kFirstLetter =
    "Dear Ann,\nthe first letter is here, with words enough for a few lines of the scrambled text,\nso that "
    "its body has more than one line in every pass.\nBye\n";
const std::string kSecondLetter =
    "Dear Bob,\nthe second letter, with other words, long enough as well to fill some lines,\nand a little "
    "more of them besides.\nCheers\n";

std::string scrambled(const std::string& letter, const char* password) {
  int next = 0;
  const Scrambled result = scramble(letter, password, [&next] { return next++ % 10; });
  EXPECT_TRUE(result.ok());
  return result.text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at + 1));
    at = end + 1;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// A copy of `text` with `change` made to one of its body lines: the first,
// or the last but one, far from every pass's start.
enum class BodyLine { kFirst, kLastButOne };
template <typename Change>
std::string changed(const std::string& text, BodyLine line, Change change) {
  std::vector<std::string> lines = lines_of(text);
  change(lines.at(line == BodyLine::kFirst ? 1 : lines.size() - 3));
  return joined(lines);
}

std::string quoted(const std::string& text) {
  std::string out;
  for (const std::string& line : lines_of(text)) out += "> " + line;
  return out;
}

// What a run says, in any form.
struct Said {
  Error error = Error::kNone;
  std::string text;  // as a text file holds it, line breaks as LF
  std::string hint;
  bool operator==(const Said&) const = default;
};

std::string without_cr(std::string text) {
  std::erase(text, '\r');
  return text;
}

Said library_whole(const std::string& input, const char* password) {
  const Unscrambled run = unscramble(input, password);
  return {run.error, without_cr(run.text), run.hint};
}

Said library_in_pieces(const std::string& input, const char* password, std::size_t piece) {
  std::string text;
  Unscrambler run(password, [&text](std::string_view got) { text.append(got); });
  for (std::size_t at = 0; at < input.size(); at += piece) run.feed(std::string_view(input).substr(at, piece));
  const Outcome outcome = run.finish();
  return {outcome.error, outcome.ok() ? without_cr(text) : "", outcome.hint};
}

Said steps(const std::string& input, const char* password, std::size_t block) {
  MemoryWorkspace workspace(input, {block, block});
  const Failure failure = unscramble(workspace, PassKeys(password));
  const RunDoubts doubts{workspace.closing_marker_was_missing(), workspace.decoys_did_not_fit(),
                         workspace.lines_were_changed()};
  return {failure.refusal, failure.failed() ? "" : without_cr(workspace.last_output()), outcome_hint(failure, doubts)};
}

// What the passes tell, from their threads.
struct Told final : ChainEvents {
  void closing_marker_missing(int /*pass*/) override { cut = true; }
  void decoys_misfit(int /*pass*/) override { misfit = true; }
  void lines_changed(int /*pass*/) override { changed = true; }
  std::atomic<bool> cut{false}, misfit{false}, changed{false};
};

// The passes in threads, as the filter runs them, fed in pieces: what they
// read again is only what they kept of the input themselves, and where the
// first piece holds no opening marker line they look for the other texts
// beside the run.
Said threads_in_pieces(const std::string& input, const char* password, std::size_t piece) {
  const PassKeys keys(password);
  StringSink out;
  Told told;
  std::string kept;
  ChainOptions options;
  options.events = &told;
  options.before_marker = BeforeMarker::kCallerKeeps;
  options.read_input_again = [&kept] { return std::make_unique<MemorySource>(kept); };
  options.keep_input = [&kept](const unsigned char* data, std::size_t size) {
    kept.append(reinterpret_cast<const char*>(data), size);
    return true;
  };
  const std::unique_ptr<PassesInMemory> passes =
      passes_in_memory(Direction::kUnscramble, keys, {}, out, options, true, kRingBuffer);
  for (std::size_t at = 0; at < input.size(); at += piece)
    passes->feed(reinterpret_cast<const unsigned char*>(input.data()) + at, std::min(piece, input.size() - at));
  const Failure failure = passes->finish();
  EXPECT_TRUE(input.starts_with(kept));
  return {failure.refusal, failure.failed() ? "" : without_cr(out.str()),
          outcome_hint(failure, {told.cut, told.misfit, told.changed})};
}

// Every form must say the same; that is returned.
Said in_every_form(const std::string& input, const char* password) {
  Said whole = library_whole(input, password);
  for (std::size_t piece : {1, 7, 64, 4096}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    EXPECT_EQ(library_in_pieces(input, password, piece), whole);
  }
  for (std::size_t piece : {7, 4096}) {
    SCOPED_TRACE("threads, pieces of " + std::to_string(piece));
    EXPECT_EQ(threads_in_pieces(input, password, piece), whole);
  }
  for (std::size_t block : {0, 5, 300}) {
    SCOPED_TRACE("steps, blocks of " + std::to_string(block));
    EXPECT_EQ(steps(input, password, block), whole);
  }
  return whole;
}

const std::string kFirst = scrambled(kFirstLetter, kFirstPassword);
const std::string kSecond = scrambled(kSecondLetter, kSecondPassword);

// A long text that only a look inside the mail finds (here a quoted
// reply's) runs whole, its output going on once its start shows that it
// opens, long before its end, in threads as in one chain.
TEST(SeveralTexts, ALongTextFoundInsideAMailRunsWhole) {
  std::string letter;
  while (letter.size() < 700'000) letter += kFirstLetter;
  const std::string mail = quoted(scrambled(letter, kFirstPassword));
  const Said whole = library_whole(mail, kFirstPassword);
  EXPECT_EQ(whole, (Said{Error::kNone, letter, ""}));
  EXPECT_EQ(threads_in_pieces(mail, kFirstPassword, 4096), whole);
}

TEST(SeveralTexts, EachPasswordOpensItsOwnTextAndSaysWhatItAloneWouldSay) {
  const std::string both = "From a letter:\n" + kFirst + "\nand a reply to another:\n" + quoted(kSecond);
  EXPECT_EQ(in_every_form(both, kFirstPassword), (Said{Error::kNone, kFirstLetter, ""}));
  EXPECT_EQ(in_every_form(both, kSecondPassword), in_every_form(kSecond, kSecondPassword));
  EXPECT_EQ(in_every_form(both, kSecondPassword).text, kSecondLetter);
  // Where none opens, the first text's outcome stands.
  EXPECT_EQ(in_every_form(both, "55556666"), in_every_form(kFirst, "55556666"));
}

// A decoy the key writes, changed: the text still opens all its passes,
// and gives the letter, but with the doubt about the password.
std::string with_decoy_changed(const std::string& text) {
  return changed(text, BodyLine::kFirst, [](std::string& line) { line[9] = line[9] == 'A' ? 'B' : 'A'; });
}

// A line of the body one byte longer, as a mail program that quotes a
// line beginning "From " leaves it.
std::string with_line_lengthened(const std::string& text) {
  return changed(text, BodyLine::kLastButOne, [](std::string& line) { line = ">" + line; });
}

TEST(SeveralTexts, AnUnchangedCopyLaterIsTakenOverOneThatIsDoubtful) {
  const Said decoy_alone = in_every_form(with_decoy_changed(kFirst), kFirstPassword);
  ASSERT_EQ(decoy_alone.error, Error::kNone);
  EXPECT_EQ(decoy_alone.hint, wrong_password_hint());
  const Said lines_alone = in_every_form(with_line_lengthened(kFirst), kFirstPassword);
  ASSERT_EQ(lines_alone.error, Error::kNone);
  EXPECT_NE(lines_alone.hint.find(changed_on_the_way_hint()), std::string::npos) << lines_alone.hint;
  EXPECT_NE(lines_alone.text, kFirstLetter);

  const Said clean{Error::kNone, kFirstLetter, ""};
  EXPECT_EQ(in_every_form(with_decoy_changed(kFirst) + quoted(kFirst), kFirstPassword), clean);
  EXPECT_EQ(in_every_form(with_line_lengthened(kFirst) + quoted(kFirst), kFirstPassword), clean);
  // A text with changed lines still comes before one that does not open.
  EXPECT_EQ(in_every_form(with_line_lengthened(kFirst) + quoted(kSecond), kFirstPassword), lines_alone);
  // and before a later one whose lines were changed too.
  EXPECT_EQ(in_every_form(kSecond + quoted(with_line_lengthened(kFirst)), kFirstPassword), lines_alone);
}

// A line of the body one byte shorter, as a mail program that lost one.
std::string with_line_shortened(const std::string& text) {
  return changed(text, BodyLine::kLastButOne, [](std::string& line) { line.erase(0, 1); });
}

TEST(SeveralTexts, AChangedFirstTextStandsBeforeALaterChangedOne) {
  const std::string first_changed = with_line_lengthened(kFirst);
  const Said first_alone = in_every_form(first_changed, kFirstPassword);
  ASSERT_NE(first_alone, in_every_form(with_line_shortened(kFirst), kFirstPassword));
  EXPECT_EQ(in_every_form(first_changed + quoted(with_line_shortened(kFirst)), kFirstPassword), first_alone);
}

// A text under a password that shares its outer two pass keys with this
// one opens its outer passes and fails only in the last, whose decoys a
// short letter brings out only as its input ends: it does not open.
TEST(SeveralTexts, ATextWhoseInnermostDecoysMisfitDoesNotOpen) {
  const std::string near_miss =
      scrambled("A short letter, but long enough for the check of its first characters.\n", "33332222");
  const Said misfit_alone = in_every_form(near_miss, "11112222");
  ASSERT_EQ(misfit_alone.hint, wrong_password_hint());
  const std::string input = kSecond + quoted(near_miss);
  EXPECT_EQ(in_every_form(input, "11112222"), in_every_form(kSecond, "11112222"));
}

TEST(SeveralTexts, TheLinesOfABodyAreJudgedAsTheFormatWritesThem) {
  struct Case {
    const char* name;
    std::vector<std::size_t> lines;  // lengths, without the line break
    bool closed;                     // a closing marker line after them
    bool as_written;
  };
  const Case cases[] = {
      {"full lines and a short last", {60, 60, 7}, true, true},
      {"one short line", {12}, true, true},
      {"full lines only", {60, 60}, true, true},
      {"without a closing line", {60, 33}, false, true},
      {"a short line before the last", {60, 59, 60}, true, false},
      {"a long line", {60, 61, 5}, true, false},
      {"two short lines", {30, 30}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    for (std::size_t length : c.lines) body += std::string(length, 'x') + "\n";
    if (c.closed) body += "-=Quorvanel ][=-\n" + std::string(3, 'y') + "\n";
    for (std::size_t piece : {std::size_t{1}, std::size_t{61}, body.size()}) {
      BodyLineCheck check;
      for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::string_view part = std::string_view(body).substr(at, piece);
        check.see(reinterpret_cast<const unsigned char*>(part.data()), part.size());
      }
      EXPECT_EQ(check.as_written(), c.as_written) << "pieces of " << piece;
    }
  }
}

TEST(SeveralTexts, OnlyTheStartOfALongBodyIsJudged) {
  const std::string full_lines = std::string(60, 'x') + "\n";
  std::string body;
  while (body.size() < kJudgedBodyBytes) body += full_lines;
  BodyLineCheck late;
  const std::string late_change = body + "short\n" + full_lines;
  late.see(reinterpret_cast<const unsigned char*>(late_change.data()), late_change.size());
  EXPECT_TRUE(late.as_written());
  EXPECT_TRUE(late.judged());
  BodyLineCheck early;
  const std::string early_change = "short\n" + body;
  early.see(reinterpret_cast<const unsigned char*>(early_change.data()), early_change.size());
  EXPECT_FALSE(early.as_written());
}

}  // namespace
}  // namespace veltrix::testing
