// The passes in pieces: the library's Scrambler and Unscrambler, and the
// chain under them in every loop form, give what the whole-text calls and
// the format vectors give, byte for byte, however the input is cut.
#include <veltrix/veltrix.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/chain.h"
#include "core/pass_keys.h"
#include "core/threaded_chain.h"
#include "stage_harness.h"
#include "support/mail_fixtures.h"
#include "support/prose.h"
#include "support/vector_file.h"

namespace veltrix::testing {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Feeds `input` to `run` in pieces of `piece` bytes.
template <class Run>
bool feed_in_pieces(Run& run, std::string_view input, std::size_t piece) {
  bool going = true;
  for (std::size_t at = 0; at < input.size(); at += piece) going = run.feed(input.substr(at, piece)) && going;
  return going;
}

// Draws the vector's digits in turn, then numbers that count the extra draws.
Random replaying(const std::vector<int>& digits) {
  auto drawn = std::make_shared<std::size_t>(0);
  return [digits, drawn] { return *drawn < digits.size() ? digits[(*drawn)++] : 10 * static_cast<int>(++*drawn); };
}

class VectorInPieces : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    auto parsed = vectors::parse(read_file(fs::path(VELTRIX_VECTOR_DIR) / (GetParam() + ".vec")));
    ASSERT_TRUE(parsed);
    v = *parsed;
    plain = read_file(fs::path(VELTRIX_VECTOR_DIR) / (GetParam() + ".plain"));
  }
  vectors::Vector v;
  std::string plain;
};

TEST_P(VectorInPieces, UnscramblesAlikeInPiecesOfEverySize) {
  const Unscrambled whole = unscramble(v.file, v["password"]);
  ASSERT_TRUE(whole.ok());
  ASSERT_TRUE(whole.text == plain);
  for (std::size_t piece = 1; piece <= v.file.size(); ++piece) {
    std::string got;
    Unscrambler unscrambler(v["password"], [&](std::string_view out) { got.append(out); });
    EXPECT_TRUE(feed_in_pieces(unscrambler, v.file, piece));
    const Outcome outcome = unscrambler.finish();
    ASSERT_TRUE(outcome.ok()) << "pieces of " << piece;
    EXPECT_EQ(outcome.closing_marker_missing, whole.closing_marker_missing) << "pieces of " << piece;
    ASSERT_TRUE(got == whole.text) << "pieces of " << piece;
  }
}

TEST_P(VectorInPieces, ScramblesBackAlikeInPiecesOfEverySize) {
  if (v["rescramble"] == "unchecked") GTEST_SKIP() << "the check refuses this text";
  const Scrambled whole = scramble(plain, v["password"], replaying(v.digits()));
  ASSERT_TRUE(whole.ok());
  if (v["rescramble"] == "same") {
    EXPECT_TRUE(whole.text == v.file);
  }
  for (std::size_t piece = 1; piece <= plain.size(); ++piece) {
    std::string got;
    Scrambler scrambler(v["password"], replaying(v.digits()), [&](std::string_view out) { got.append(out); });
    EXPECT_TRUE(feed_in_pieces(scrambler, plain, piece));
    ASSERT_TRUE(scrambler.finish().ok()) << "pieces of " << piece;
    ASSERT_TRUE(got == whole.text) << "pieces of " << piece;
  }
}

// Under the interface, the chain gives the same in every loop form, and its
// first scrambling pass writes the substituted stream the vector records.
TEST_P(VectorInPieces, ChainAgreesInEveryLoopForm) {
  const PassKeys keys(v["password"]);
  for (LoopForm form : loop_forms_run_here()) {
    SCOPED_TRACE(loop_form_name(form));
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, v.file.size()}) {
      StringSink out;
      Chain chain(Direction::kUnscramble, keys, {nullptr, form}, out);
      for (std::size_t at = 0; at < v.file.size(); at += piece)
        chain.feed(reinterpret_cast<const unsigned char*>(v.file.data()) + at, std::min(piece, v.file.size() - at));
      ASSERT_FALSE(chain.finish().failed());
      EXPECT_TRUE(out.str() == plain);
      EXPECT_EQ(std::to_string(chain.bytes_written(Step::kJoinLines, kPasses - 1)), v["stream"]);
    }
    if (v["rescramble"] == "unchecked") continue;
    const Random replay = replaying(v.digits());
    StringSink out;
    Chain chain(Direction::kScramble, keys, {&replay, form}, out);
    chain.feed(reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
    ASSERT_FALSE(chain.finish().failed());
    EXPECT_EQ(out.str(), scramble(plain, v["password"], replaying(v.digits())).text);
    EXPECT_EQ(std::to_string(chain.bytes_written(Step::kEncode, 0)), v["stream"]);
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, VectorInPieces, ::testing::ValuesIn(vectors::names_in(fs::path(VELTRIX_VECTOR_DIR))),
                         [](const auto& vector) { return vectors::identifier(vector.param); });

// A longer text round-trips in pieces cut at random, in both directions,
// and the pieces give what the whole-text calls give.
TEST(InPieces, LongTextRoundTripsInRandomPieces) {
  const std::string text = prose(300000);
  std::mt19937 rng(11);
  const auto seed = static_cast<unsigned>(rng());
  std::mt19937 digits(seed);
  const Scrambled whole = scramble(text, "20261220", [&] { return static_cast<int>(digits() % 100); });
  ASSERT_TRUE(whole.ok());
  digits.seed(seed);
  std::string scrambled;
  Scrambler scrambler(
      "20261220", [&] { return static_cast<int>(digits() % 100); },
      [&](std::string_view out) { scrambled.append(out); });
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t piece = 1 + rng() % 70000;
    scrambler.feed(std::string_view(text).substr(at, piece));
    at += piece;
  }
  ASSERT_TRUE(scrambler.finish().ok());
  ASSERT_TRUE(scrambled == whole.text);
  std::string back;
  Unscrambler unscrambler("20261220", [&](std::string_view out) { back.append(out); });
  for (std::size_t at = 0; at < scrambled.size();) {
    const std::size_t piece = 1 + rng() % 70000;
    unscrambler.feed(std::string_view(scrambled).substr(at, piece));
    at += piece;
  }
  ASSERT_TRUE(unscrambler.finish().ok());
  EXPECT_TRUE(back == as_written(text));
  EXPECT_TRUE(back == unscramble(whole.text, "20261220").text);
}

// Refusals come back from finish() with nothing written; the check's comes
// as soon as it has judged the text, and feed() says so.
TEST(InPieces, RefusalsWriteNothing) {
  const Random zeros = [] { return 0; };
  const struct {
    const char* what;
    std::string password;
    std::string text;
    bool scrambles;
    Error error;
    std::size_t refused_after;  // pieces of one byte fed when feed() first says no; 0: only finish() tells
  } cases[] = {
      {"short password", "1234567", prose(100), true, Error::kPasswordLength, 1},
      {"letter in password", "1234567x", prose(100), false, Error::kPasswordNotNumeric, 1},
      {"too small", "12345678", prose(55), true, Error::kTooSmall, 0},
      {"one character a third", "12345678", std::string(20, 'e') + prose(200), true, Error::kNotEncodable, 61},
      {"no marker", "12345678", prose(500), false, Error::kMarkerMissing, 0},
      {"inner envelope under another password", "12345679", scramble(prose(500), "12345678", zeros).text, false,
       Error::kMarkerMissing, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string written;
    const Output keep = [&](std::string_view out) { written.append(out); };
    auto run = [&](auto&& direction) {
      std::size_t refused_after = 0;
      for (std::size_t at = 0; at < c.text.size(); ++at)
        if (!direction.feed(std::string_view(c.text).substr(at, 1)) && refused_after == 0) refused_after = at + 1;
      EXPECT_EQ(refused_after, c.refused_after);
      EXPECT_EQ(direction.finish().error, c.error);
    };
    if (c.scrambles) run(Scrambler(c.password, zeros, keep));
    else run(Unscrambler(c.password, keep));
    EXPECT_EQ(written, "");
    const Outcome whole =
        c.scrambles ? scramble_to(c.text, c.password, zeros, keep) : unscramble_to(c.text, c.password, keep);
    EXPECT_EQ(whole.error, c.error);
    EXPECT_EQ(written, "") << "the whole text, handed on";
  }
}

// A chain of each pass, each feeding the next, gives what one chain gives:
// the form in which the passes run side by side.
TEST(InPieces, ChainsOfOnePassEachGiveWhatOneChainGives) {
  const std::string text = prose(200000) + "\t0xFF \xFF, a NUL " + '\0' + " and a lone !";
  const PassKeys keys("90817263");
  for (Direction direction : {Direction::kScramble, Direction::kUnscramble}) {
    const std::string input =
        direction == Direction::kScramble ? text : scramble(text, "90817263", [] { return 5; }).text;
    const Random fives = [] { return 5; };
    StringSink whole;
    Chain one(direction, keys, {&fives, kFastestLoops}, whole);
    one.feed(reinterpret_cast<const unsigned char*>(input.data()), input.size());
    ASSERT_FALSE(one.finish().failed());

    StringSink last;
    ChainOptions options;
    options.first_pass = options.last_pass = 2;
    Chain third(direction, keys, {&fives, kFastestLoops}, last, options);
    struct IntoChain final : ByteSink {
      explicit IntoChain(Chain& next) : next_(next) { set_buffer(buffer_, sizeof buffer_); }
      void drain(const unsigned char* data, std::size_t size) override { next_.feed(data, size); }
      Chain& next_;
      unsigned char buffer_[1000]{};
    } into_third(third);
    options.first_pass = options.last_pass = 1;
    Chain second(direction, keys, {&fives, kFastestLoops}, into_third, options);
    IntoChain into_second(second);
    options.first_pass = options.last_pass = 0;
    Chain first(direction, keys, {&fives, kFastestLoops}, into_second, options);
    for (std::size_t at = 0; at < input.size(); at += 4096)
      first.feed(reinterpret_cast<const unsigned char*>(input.data()) + at,
                 std::min<std::size_t>(4096, input.size() - at));
    ASSERT_FALSE(first.finish().failed());
    ASSERT_FALSE(second.finish().failed());
    ASSERT_FALSE(third.finish().failed());
    EXPECT_TRUE(last.str() == whole.str());
  }
}

// What a chain tells, in the order it tells it.
struct Told final : ChainEvents {
  void closing_marker_missing(int pass) override { events += "caution " + std::to_string(pass) + ";"; }
  void handed_over(int pass) override { events += "handed over " + std::to_string(pass) + ";"; }
  void decoys_misfit(int pass) override { events += "misfit " + std::to_string(pass) + ";"; }
  std::string events;
};

struct ChainRun {
  std::string out, events;
  Failure failure;
};

// `input` through one Chain, or through a ThreadedChain, in pieces of
// `piece` bytes; the random numbers count up from 0, so their order shows.
template <class Passes>
ChainRun run_chain(Direction direction, const std::string& input, const char* password, std::size_t piece) {
  const PassKeys keys(password);
  int drawn = 0;
  const Random counting = [&drawn] { return drawn++; };
  StringSink out(777);
  Told told;
  ChainOptions options;
  options.events = &told;
  ChainRun run;
  {
    Passes passes(direction, keys, {&counting, kFastestLoops}, out, options);
    for (std::size_t at = 0; at < input.size(); at += piece)
      passes.feed(reinterpret_cast<const unsigned char*>(input.data()) + at, std::min(piece, input.size() - at));
    run.failure = passes.finish();
  }
  run.out = out.str();
  run.events = told.events;
  return run;
}

// The passes in threads of their own give the bytes, the outcome and the
// events of one chain, in the same order: a long text both ways, a text
// cut short, a wrong password, a text the check refuses.
TEST(InPieces, ThreadedChainGivesWhatOneChainGives) {
  ASSERT_TRUE(threads_available());
  const std::string text = prose(300000) + "\t0xFF \xFF, a NUL " + std::string(1, '\0') + " and a lone !";
  const Random counting = [n = 0]() mutable { return n++; };
  const std::string scrambled = scramble(text, "90817263", counting).text;
  const std::string cut_short = scrambled.substr(0, scrambled.size() - 40);
  const struct {
    Direction direction;
    std::string input;
    const char* password;
  } cases[] = {
      {Direction::kScramble, text, "90817263"},
      {Direction::kUnscramble, scrambled, "90817263"},
      {Direction::kUnscramble, cut_short, "90817263"},
      {Direction::kUnscramble, scrambled, "90817264"},
      {Direction::kScramble, std::string(30, 'x') + text, "90817263"},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {1000, 65536, 1 << 20}) {
      const ChainRun one = run_chain<Chain>(c.direction, c.input, c.password, piece);
      const ChainRun threaded = run_chain<ThreadedChain>(c.direction, c.input, c.password, piece);
      EXPECT_TRUE(threaded.out == one.out) << c.password << " in pieces of " << piece;
      EXPECT_EQ(threaded.events, one.events);
      EXPECT_EQ(threaded.failure.fault, one.failure.fault);
      EXPECT_EQ(threaded.failure.refusal, one.failure.refusal);
      EXPECT_EQ(threaded.failure.pass, one.failure.pass);
    }
  }
}

// Every part runs once, those beyond the threads it starts too, and all
// have run when the call returns.
TEST(InPieces, SideBySideRunsEveryPartOnce) {
  for (std::size_t parts : {std::size_t{0}, std::size_t{1}, std::size_t{3}, kMostSideBySide, kMostSideBySide + 3}) {
    std::vector<std::atomic<int>> runs(parts);
    run_side_by_side(parts, [&](std::size_t part) { ++runs[part]; });
    for (std::size_t part = 0; part < parts; ++part) EXPECT_EQ(runs[part].load(), 1) << part << " of " << parts;
  }
}

// A run given up half way ends its threads without finishing them.
TEST(InPieces, AnAbandonedThreadedChainEnds) {
  const std::string text = prose(2000000);
  const PassKeys keys("12345678");
  const Random sevens = [] { return 7; };
  StringSink out;
  ThreadedChain passes(Direction::kScramble, keys, {&sevens, kFastestLoops}, out);
  ASSERT_TRUE(passes.started());
  passes.feed(reinterpret_cast<const unsigned char*>(text.data()), text.size() / 2);
  passes.abandon();
  EXPECT_LT(out.str().size(), scramble(text, "12345678", sevens).text.size());
}

// A long text runs its passes in threads, a short one in one: the whole-text
// calls, into a string or handed on, give what the Scrambler gives either
// way, with a generator whose numbers change.
TEST(InPieces, WholeTextCallsOfALongTextGiveWhatPiecesGive) {
  for (std::size_t size : {std::size_t{5000}, std::size_t{3} << 20}) {
    const std::string text = prose(size);
    auto counting = [] { return Random([n = 0]() mutable { return n++; }); };
    std::string in_pieces;
    Scrambler scrambler("31415926", counting(), [&](std::string_view out) { in_pieces.append(out); });
    feed_in_pieces(scrambler, text, 4096);
    ASSERT_EQ(scrambler.finish().error, Error::kNone);
    const Scrambled whole = scramble(text, "31415926", counting());
    EXPECT_TRUE(whole.text == in_pieces) << size;
    const Unscrambled back = unscramble(whole.text, "31415926");
    EXPECT_TRUE(back.text == as_written(text)) << size;
    std::string handed_on;
    const Output keep = [&](std::string_view out) { handed_on.append(out); };
    ASSERT_TRUE(scramble_to(text, "31415926", counting(), keep).ok());
    EXPECT_TRUE(handed_on == in_pieces) << size;
    handed_on.clear();
    ASSERT_TRUE(unscramble_to(whole.text, "31415926", keep).ok());
    EXPECT_TRUE(handed_on == back.text) << size;
  }
}

// In pieces the outcome carries the same plain words as the whole-text
// calls: a refusal's counts, a password that opens only the outer envelope
// or runs to the end without fitting, a text cut short.
TEST(InPieces, HintsAreTheWholeTextCallsHints) {
  const Random zeros = [] { return 0; };
  const std::string letter = prose(3000);
  const std::string scrambled = scramble(letter, "12345678", zeros).text;
  const std::string unclosed = scrambled.substr(0, scrambled.size() - std::string("-=Quorvanel ][=-\r\n").size());
  for (const std::string& text :
       {letter.substr(0, 40), std::string(25, '0') + letter, std::string(21, '\n') + letter}) {
    std::string ignored;
    Scrambler scrambler("12345678", zeros, [&](std::string_view out) { ignored.append(out); });
    feed_in_pieces(scrambler, text, 7);
    const Outcome outcome = scrambler.finish();
    EXPECT_EQ(outcome.hint, scramble(text, "12345678", zeros).hint);
    EXPECT_FALSE(outcome.hint.empty());
  }
  const struct {
    std::string text, password;
  } cases[] = {{letter, "12345678"},
               {scrambled, "12345679"},
               {scrambled, "92345678"},
               {unclosed, "12345678"},
               {scrambled, "12345678"}};
  for (const auto& c : cases) {
    std::string ignored;
    Unscrambler unscrambler(c.password, [&](std::string_view out) { ignored.append(out); });
    feed_in_pieces(unscrambler, c.text, 7);
    EXPECT_EQ(unscrambler.finish().hint, unscramble(c.text, c.password).hint) << c.password;
  }
}

// A scrambled text inside a whole mail message, in a part or a quoted
// reply, is found in pieces too: the Unscrambler reads again what it kept.
TEST(InPieces, FindsTheTextInsideAWholeMessage) {
  for (const mail::Fixture& fixture : mail::fixtures()) {
    SCOPED_TRACE(fixture.name);
    const Unscrambled whole = unscramble(fixture.message, mail::kPassword);
    EXPECT_EQ(whole.ok(), fixture.letter.has_value());
    for (std::size_t piece : {std::size_t{1}, std::size_t{37}, fixture.message.size()}) {
      std::string got;
      Unscrambler unscrambler(mail::kPassword, [&](std::string_view out) { got.append(out); });
      feed_in_pieces(unscrambler, fixture.message, piece);
      const Outcome outcome = unscrambler.finish();
      EXPECT_EQ(outcome.error, whole.error) << "pieces of " << piece;
      EXPECT_TRUE(got == whole.text) << "pieces of " << piece;
    }
  }
}

// Unscrambling keeps what it was given only until the first pass has found
// its opening marker line.
TEST(InPieces, KeepsTheInputOnlyUntilTheOpeningMarker) {
  const std::string mail = "From: a friend\nSubject: seeds\n\n" + std::string(5000, 'x') + "\n";
  const std::string scrambled = scramble(prose(20000), "31415926", [] { return 1; }).text;
  const PassKeys keys("31415926");
  StringSink out;
  Chain chain(Direction::kUnscramble, keys, {}, out);
  chain.feed(reinterpret_cast<const unsigned char*>(mail.data()), mail.size());
  EXPECT_EQ(chain.input_before_marker(), mail);
  chain.feed(reinterpret_cast<const unsigned char*>(scrambled.data()), scrambled.size());
  EXPECT_EQ(chain.input_before_marker(), "");
  ASSERT_FALSE(chain.finish().failed());
  EXPECT_EQ(out.str(), as_written(prose(20000)));
}

}  // namespace
}  // namespace veltrix::testing
