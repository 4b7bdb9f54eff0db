#include "core/envelope.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "replay_seed.h"
#include "stage_harness.h"

namespace veltrix::testing {
namespace {

using namespace std::string_literals;

const std::string kMarkerText(kMarker);
const std::string kMarkerLineText(kMarkerLine);

// Hands out `values` in turn and counts the draws.
struct FixedRandom {
  std::vector<int> values;
  int draws = 0;
  Random source() {
    return [this] { return values[static_cast<std::size_t>(draws++) % values.size()]; };
  }
};

std::string wrap(const std::string& body, std::string_view key, int pass, const Random& random,
                 BlockLayout blocks = {}) {
  return through(
      body, [&](ByteSource& in, ByteSink& out) { wrap_in_envelope(in, out, key_of(key), pass, random); }, blocks);
}

// Strip, then cut what it left, as an unscrambling pass does.
struct Opened {
  bool found_opening = false;
  bool found_closing = false;
  std::string stripped, body;
};

// `pass`: the scrambling pass whose envelope is opened.
Opened open_envelope(const std::string& text, int pass, BlockLayout blocks = {}) {
  Opened got;
  got.stripped = through(
      text, [&](ByteSource& in, ByteSink& out) { got.found_opening = strip_decoys(in, out, pass); }, blocks);
  got.body = through(
      got.stripped, [&](ByteSource& in, ByteSink& out) { got.found_closing = cut_at_closing_marker(in, out); }, blocks);
  return got;
}

std::pair<bool, std::string> cut(const std::string& text) {
  bool found = false;
  std::string body = through(text, [&](ByteSource& in, ByteSink& out) { found = cut_at_closing_marker(in, out); });
  return {found, body};
}

// `body` with each decoy inserted at its position, which counts the decoys
// before it.
std::string with_decoys(std::string body, const std::vector<std::pair<std::size_t, char>>& decoys) {
  for (auto [position, c] : decoys) body.insert(position, 1, c);
  return body;
}

std::string digits(std::size_t size) {
  std::string body;
  for (std::size_t i = 0; i < size; ++i) body += static_cast<char>('0' + i % 10);
  return body;
}

// The table every scrambled file was written with.
TEST(Envelope, DecoyTableIsFixed) {
  const Decoy expected[kDecoyRows] = {
      {3, 'k', 2},  {11, 'T', -1}, {24, 'q', 0},  {40, 'M', 3}, {5, 'Z', 1},  {17, 'w', -1},
      {29, 'e', 3}, {46, 'R', 0},  {2, 'x', -1},  {9, 'H', 1},  {15, 'p', 2}, {22, 'D', -1},
      {30, 'u', 3}, {37, 'K', 0},  {43, 'g', -1}, {50, 'S', 2},
  };
  for (int row = 0; row < kDecoyRows; ++row) {
    const Decoy& got = kDecoyTable[static_cast<std::size_t>(row)];
    EXPECT_EQ(got.position, expected[row].position) << row;
    EXPECT_EQ(got.base, expected[row].base) << row;
    EXPECT_EQ(got.digit, expected[row].digit) << row;
  }
}

// Key 3579, random numbers 1234567, 42, 8 (digits 7, 2, 8): each pass puts
// its own rows' decoys at their positions and draws once per random row.
TEST(Envelope, DecoysAtTablePositions) {
  const struct {
    int pass;
    std::vector<std::pair<std::size_t, char>> decoys;
    int draws;
  } cases[] = {
      {0, {{3, 'd'}, {11, 'M'}, {24, 'n'}, {40, 'D'}}, 1},
      {1, {{5, 'U'}, {17, 'p'}, {29, '\\'}, {46, 'O'}}, 1},
      {2, {{2, 'q'}, {9, 'C'}, {15, 'i'}, {22, 'B'}, {30, 'l'}, {37, 'H'}, {43, '_'}, {50, 'L'}}, 3},
  };
  const std::string body = digits(52) + "\n" + digits(60) + "\n" + digits(7) + "\n";
  for (const auto& c : cases) {
    FixedRandom random{{1234567, 42, 8}};
    EXPECT_EQ(wrap(body, "3579", c.pass, random.source()),
              kMarkerLineText + with_decoys(body, c.decoys) + kMarkerLineText)
        << "pass " << c.pass;
    EXPECT_EQ(random.draws, c.draws) << "pass " << c.pass;
  }
}

// A decoy of a key digit takes that digit of the pass key, 9 included, even
// where digits 1 and 2 are equal (the substitution then moves the tab to
// another slot, but the key stays as the password gave it).
TEST(Envelope, DecoyOfAKeyDigitIsThatDigit) {
  const struct {
    Decoy row;
    const char* key;
    char decoy;
  } cases[] = {
      {{3, 'k', 2}, "0990", 'b'}, {{50, 'S', 2}, "0990", 'J'}, {{15, 'p', 2}, "0550", 'k'}, {{15, 'p', 2}, "0560", 'j'},
      {{5, 'Z', 1}, "0990", 'Q'}, {{24, 'q', 0}, "7993", 'j'}, {{40, 'M', 3}, "7993", 'J'},
  };
  FixedRandom unused{{0}};
  for (const auto& c : cases)
    EXPECT_EQ(decoy_char(c.row, key_of(c.key), unused.source()), static_cast<unsigned char>(c.decoy))
        << c.row.base << " " << c.key;
  EXPECT_EQ(unused.draws, 0);

  // The same through a whole envelope.
  FixedRandom random{{0}};
  const std::string envelope = wrap(digits(52) + "\n", "0990", 0, random.source());
  EXPECT_EQ(envelope[kMarkerLine.size() + 3], 'b');
}

// A random row draws one number and takes its remainder modulo 10 as a
// digit from 0 to 9, a negative number's too, so the decoy stays one of the
// ten characters below its base ('T' to 'K').
TEST(Envelope, RandomDecoyFoldsAnyNumberIntoADigit) {
  const struct {
    int number;
    char decoy;
  } cases[] = {{0, 'T'},   {9, 'K'},      {1234567, 'M'}, {INT_MAX, 'M'},    {-1, 'K'},
               {-10, 'T'}, {-12347, 'Q'}, {INT_MIN, 'R'}, {INT_MIN + 1, 'Q'}};
  for (const auto& c : cases) {
    FixedRandom random{{c.number}};
    EXPECT_EQ(decoy_char({11, 'T', -1}, key_of("0000"), random.source()), static_cast<unsigned char>(c.decoy))
        << c.number;
    EXPECT_EQ(random.draws, 1);
  }
}

// No decoy follows the last body character, and nothing is drawn for a
// row the body does not reach.
TEST(Envelope, ShortBodiesGetDecoysOnlyWhereBodyFollows) {
  const struct {
    int pass;
    std::size_t body_size;
    std::vector<std::pair<std::size_t, char>> decoys;
    int draws;
  } cases[] = {
      {0, 0, {}, 0},
      {2, 0, {}, 0},
      {0, 3, {}, 0},
      {0, 4, {{3, 'd'}}, 0},
      {0, 10, {{3, 'd'}}, 0},
      {0, 11, {{3, 'd'}, {11, 'M'}}, 1},
      {2, 2, {}, 0},
      {2, 3, {{2, 'q'}}, 1},
      {1, 43, {{5, 'U'}, {17, 'p'}, {29, '\\'}}, 1},
      {1, 44, {{5, 'U'}, {17, 'p'}, {29, '\\'}, {46, 'O'}}, 1},
  };
  for (const auto& c : cases) {
    FixedRandom random{{1234567}};
    const std::string body = digits(c.body_size);
    EXPECT_EQ(wrap(body, "3579", c.pass, random.source()),
              kMarkerLineText + with_decoys(body, c.decoys) + kMarkerLineText)
        << "pass " << c.pass << ", body " << c.body_size;
    EXPECT_EQ(random.draws, c.draws) << "pass " << c.pass << ", body " << c.body_size;
  }
}

// The opening marker is searched in pieces of 20: it is found at the start
// of a line, or after exactly 20, 40, ... characters of a longer one. The
// closing marker is left off, since it would be found as an opening one.
TEST(Envelope, OpeningMarkerSearch) {
  FixedRandom random{{3}};
  const std::string body = digits(52) + "\n" + digits(9) + "\n";
  std::string opened = wrap(body, "1234", 0, random.source());
  opened.resize(opened.size() - kMarkerLine.size());
  const struct {
    std::string before;
    bool found;
  } cases[] = {
      {"", true},
      {"From: someone\n\nSee below.\n", true},
      {std::string(20, '>'), true},
      {std::string(40, '>'), true},
      {"line\n" + std::string(20, ' '), true},
      {"> ", false},
      {">>>", false},
      {std::string(19, '>'), false},
      {std::string(21, '>'), false},
  };
  for (const auto& c : cases) {
    const Opened got = open_envelope(c.before + opened, 0);
    EXPECT_EQ(got.found_opening, c.found) << c.before;
    if (c.found) {
      EXPECT_EQ(got.stripped, body) << c.before;
    }
  }
  EXPECT_FALSE(open_envelope(kMarkerText + " \n" + body, 0).found_opening);
  EXPECT_FALSE(open_envelope(kMarkerText, 0).found_opening);
  EXPECT_FALSE(open_envelope("", 0).found_opening);
}

// The search finds the line where the pieces of 20 would, however the
// bytes are cut: a line that began in earlier bytes, a marker cut in two.
TEST(Envelope, OpeningMarkerSearchInPiecesOfEverySize) {
  const std::string marker_line(kMarkerLine);
  const struct {
    std::string text;
    std::optional<std::size_t> end;  // of the marker line's break
  } cases[] = {
      {marker_line + "body\n", marker_line.size()},
      {"a line\n" + marker_line, 7 + marker_line.size()},
      {std::string(40, '>') + marker_line, 40 + marker_line.size()},
      {"x\n" + std::string(60, 'y') + marker_line + "z\n", 62 + marker_line.size()},
      {std::string(19, '>') + marker_line + marker_line, 19 + 2 * marker_line.size()},
      {"-=Quorvanel ][=\n" + std::string(4, '-') + "\n", std::nullopt},
      {std::string(36, 'x') + "\n" + std::string(kMarker) + "x\n", std::nullopt},
      {std::string(kMarker), std::nullopt},
  };
  for (const auto& c : cases) {
    for (std::size_t piece = 1; piece <= 41; ++piece) {
      OpeningMarkerSearch search;
      std::optional<std::size_t> end;
      for (std::size_t at = 0; at < c.text.size() && !end; at += piece) {
        const std::string_view part = std::string_view(c.text).substr(at, piece);
        const auto found = search.feed(reinterpret_cast<const unsigned char*>(part.data()), part.size());
        if (found) end = at + *found;
      }
      EXPECT_EQ(end, c.end) << c.text << " in pieces of " << piece;
    }
  }
}

// The reader removes the characters at the decoy positions without looking
// at them.
TEST(Envelope, AlteredDecoysComeOutTheSame) {
  const std::string body = digits(52) + "\n" + digits(30) + "\n";
  for (int pass = 0; pass <= 2; ++pass) {
    FixedRandom one{{1}}, other{{6}};
    const std::string a = wrap(body, "2468", pass, one.source());
    std::string b = wrap(body, "2468", pass, other.source());
    EXPECT_NE(a, b) << pass;
    for (int row = 4 * pass; row < (pass == 2 ? kDecoyRows : 4 * pass + 4); ++row)
      b[kMarkerLine.size() + static_cast<std::size_t>(kDecoyTable[static_cast<std::size_t>(row)].position)] = '#';
    EXPECT_EQ(open_envelope(a, pass).body, body) << pass;
    EXPECT_EQ(open_envelope(b, pass).body, body) << pass;
  }
}

// Whether an envelope's decoys are the ones `key` writes, and what the
// strip left.
std::pair<bool, std::string> strip_checking(const std::string& envelope, int pass, std::string_view key,
                                            BlockLayout blocks = {}) {
  const PassKey opened_with = key_of(key);
  DecoyFit fit(opened_with);
  const std::string stripped = through(
      envelope, [&](ByteSource& in, ByteSink& out) { strip_decoys(in, out, pass, &fit); }, blocks);
  return {fit.fits(), stripped};
}

// The rows that carry a digit of the key tell whether the key fits: pass 0
// has none for digit 1, pass 1 none for digit 2, pass 2 one for each. The
// random rows may hold anything, and the stripped text is the same either
// way.
TEST(Envelope, KeyedDecoysTellWhetherTheKeyFits) {
  const std::string body = digits(52) + "\n" + digits(30) + "\n";
  const struct {
    int pass;
    const char* key;
    bool fits;
  } cases[] = {
      {0, "2468", true}, {0, "2568", true},  {0, "3468", false}, {0, "2478", false}, {0, "2467", false},
      {1, "2468", true}, {1, "2478", true},  {1, "1468", false}, {1, "2568", false}, {1, "2469", false},
      {2, "2468", true}, {2, "1468", false}, {2, "2368", false}, {2, "2458", false}, {2, "2460", false},
  };
  for (const auto& c : cases) {
    for (int random : {0, 7}) {
      const std::string envelope = wrap(body, "2468", c.pass, [&] { return random; });
      const std::string right = strip_checking(envelope, c.pass, "2468").second;
      for (const BlockLayout& blocks : kBlockLayouts) {
        const auto [fits, stripped] = strip_checking(envelope, c.pass, c.key, blocks);
        EXPECT_EQ(fits, c.fits) << "pass " << c.pass << ", key " << c.key << ", " << layout_name(blocks);
        EXPECT_EQ(stripped, right);
      }
    }
  }
}

// A decoy changed on the way makes the key look wrong, and only a keyed one
// does; the text still comes out.
TEST(Envelope, AChangedKeyedDecoyMisfits) {
  const std::string body = digits(52) + "\n" + digits(30) + "\n";
  const std::string envelope = wrap(body, "2468", 0, [] { return 3; });
  const auto at = [](int row) {
    return kMarkerLine.size() + static_cast<std::size_t>(kDecoyTable[static_cast<std::size_t>(row)].position);
  };
  std::string random_changed = envelope, keyed_changed = envelope;
  random_changed[at(1)] = '#';
  keyed_changed[at(2)] = '#';
  EXPECT_TRUE(strip_checking(random_changed, 0, "2468").first);
  EXPECT_FALSE(strip_checking(keyed_changed, 0, "2468").first);
  EXPECT_EQ(open_envelope(keyed_changed, 0).body, body);
}

// The cut copies whole pieces up to the closing marker; without one, the
// text up to its last full piece is kept and the loss reported.
TEST(Envelope, CutAtClosingMarker) {
  const std::string x62(62, 'x');
  const struct {
    std::string text;
    bool found;
    std::string body;
  } cases[] = {
      {"abc\n" + kMarkerLineText + "tail\n", true, "abc\n"},
      {"abc\n" + kMarkerText, true, "abc\n"},
      {kMarkerLineText + "abc\n", true, ""},
      {x62 + kMarkerLineText, true, x62},
      {"", false, ""},
      {"abc\n", false, "abc\n"},
      {"abc\ndef", false, "abc\n"},
      {x62 + "xy", false, x62},
      {x62 + x62, false, x62 + x62},
      {"a" + kMarkerLineText, false, "a" + kMarkerLineText},
      {kMarkerText + " \nabc\n", false, kMarkerText + " \nabc\n"},
      {"\0\n"s + kMarkerLineText, true, "\0\n"s},
  };
  for (const auto& c : cases) {
    auto [found, body] = cut(c.text);
    EXPECT_EQ(found, c.found) << c.text;
    EXPECT_EQ(body, c.body) << c.text;
  }
}

TEST(Envelope, OnlyTheFirstOfTwoScrambledTextsIsTaken) {
  FixedRandom random{{5}};
  const std::string first = digits(52) + "\n" + "first\n";
  const std::string second = digits(52) + "\n" + "second\n";
  const std::string text = "Two of them:\n" + wrap(first, "1357", 1, random.source()) + "and\n" +
                           wrap(second, "1357", 1, random.source()) + "end\n";
  const Opened got = open_envelope(text, 1);
  EXPECT_TRUE(got.found_opening);
  EXPECT_TRUE(got.found_closing);
  EXPECT_EQ(got.body, first);
}

// What the envelope of a pass holds, strip and cut of the same pass give
// back, for bodies in the shape the transposition writes, however the
// blocks fall.
TEST(Envelope, WrapThenOpenIsIdentityForEveryPass) {
  SEEDED_ENGINE(rng);
  std::uniform_int_distribution<int> digit(0, 9), extra_lines(0, 5);
  std::uniform_int_distribution<std::size_t> last_line(0, 60), layout(0, std::size(kBlockLayouts) - 1);
  for (int round = 0; round < 200; ++round) {
    std::string body = random_bytes(rng, 52, '\n') + "\n";
    for (int k = extra_lines(rng); k > 0; --k) body += random_bytes(rng, 60, '\n') + "\n";
    if (std::size_t size = last_line(rng)) body += random_bytes(rng, size, '\n') + "\n";
    std::string key;
    for (int k = 0; k < 4; ++k) key += static_cast<char>('0' + digit(rng));
    const BlockLayout blocks = kBlockLayouts[layout(rng)];
    // The outermost envelope is read as a mail carried it, its blanks and
    // tabs taken for what the way added: its body, as the format writes
    // it, holds none.
    std::string outer_body = body;
    for (char& c : outer_body)
      if (c == ' ' || c == '\t') c = 'b';
    for (int pass = 0; pass <= 2; ++pass) {
      const std::string& written = pass == 2 ? outer_body : body;
      const std::string envelope = wrap(
          written, key, pass, [&] { return static_cast<int>(rng()); }, blocks);
      const Opened got = open_envelope(envelope, pass, blocks);
      ASSERT_TRUE(got.found_opening);
      ASSERT_TRUE(got.found_closing);
      ASSERT_EQ(got.body, written) << "pass " << pass << ", key " << key << ", " << layout_name(blocks);
    }
  }
}

}  // namespace
}  // namespace veltrix::testing
