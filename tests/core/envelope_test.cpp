#include "stages/envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "stages/replay_seed.h"
#include "stages/substitution.h"

namespace veltrix::testing {
namespace {

using namespace std::string_literals;

const std::string kMarkerText(kMarker);
const std::string kMarkerLineText(kMarkerLine);

// Hands out `values` in turn and counts the draws.
struct FixedRandom {
  std::vector<int> values;
  int draws = 0;
  RandomSource source() {
    return [this] { return values[static_cast<std::size_t>(draws++) % values.size()]; };
  }
};

DecoyTable& table() {
  static DecoyTable sec;
  fill_decoy_table(sec);
  return sec;
}

std::string encrypt(const std::string& body, const std::string& code, int lnum, short flag,
                    const RandomSource& random) {
  MemorySource in(body);
  StringSink out;
  encrypt_stream(in, out, code.c_str(), table(), lnum, flag, random);
  return out.str();
}

// Strip, then cut what it left, as an unscrambling pass does.
struct Opened {
  bool found_opening = false;
  bool found_closing = false;
  std::string stripped, body;
};

Opened open_envelope(const std::string& text, int lnum) {
  Opened got;
  MemorySource in(text);
  StringSink mid;
  got.found_opening = strip_decoys(in, mid, table(), lnum);
  got.stripped = mid.str();
  MemorySource again(got.stripped);
  StringSink out;
  got.found_closing = cut_at_closing_marker(again, out);
  got.body = out.str();
  return got;
}

std::pair<bool, std::string> cut(const std::string& text) {
  MemorySource in(text);
  StringSink out;
  bool found = cut_at_closing_marker(in, out);
  return {found, out.str()};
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
      {3, 'k', 2},  {11, 'T', -1}, {24, 'q', 0}, {40, 'M', 3}, {5, 'Z', 1},   {17, 'w', -1},
      {29, 'e', 3}, {46, 'R', 0},  {2, 'x', -1}, {9, 'H', 1},  {15, 'p', 2},  {22, 'D', -1},
      {30, 'u', 3}, {37, 'K', 0},  {43, 'g', -1}, {50, 'S', 2},
  };
  for (int row = 0; row < kDecoyRows; ++row) {
    EXPECT_EQ(table()[row].position, expected[row].position) << row;
    EXPECT_EQ(table()[row].base, expected[row].base) << row;
    EXPECT_EQ(table()[row].digit, expected[row].digit) << row;
  }
}

// Key 3579, random numbers 1234567, 42, 8 (digits 7, 2, 8): each pass puts
// its own rows' decoys at their positions and draws once per random row.
TEST(Envelope, DecoysAtTablePositions) {
  const struct {
    int lnum;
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
    EXPECT_EQ(encrypt(body, "3579", c.lnum, 0, random.source()),
              kMarkerLineText + with_decoys(body, c.decoys) + kMarkerLineText)
        << "pass " << c.lnum;
    EXPECT_EQ(random.draws, c.draws) << "pass " << c.lnum;
  }
}

// With flag set, digit 2 was raised by the coding stage: the decoy takes
// the digit as derived from the password, a raised '9' (':') included.
TEST(Envelope, DecoyCharacterUndoesTheRaise) {
  const struct {
    Decoy row;
    const char* code;
    short flag;
    char decoy;
  } cases[] = {
      {{3, 'k', 2}, "0990", 0, 'b'},
      {{3, 'k', 2}, "09:0", 1, 'b'},
      {{50, 'S', 2}, "09:0", 1, 'J'},
      {{15, 'p', 2}, "0560", 1, 'k'},
      {{15, 'p', 2}, "0560", 0, 'j'},
      {{5, 'Z', 1}, "09:0", 1, 'Q'},
      {{24, 'q', 0}, "79:3", 1, 'j'},
      {{40, 'M', 3}, "79:3", 1, 'J'},
  };
  FixedRandom unused{{0}};
  for (const auto& c : cases)
    EXPECT_EQ(decoy_char(c.row, c.code, c.flag, unused.source()), static_cast<unsigned char>(c.decoy))
        << c.row.base << " " << c.code << " flag " << c.flag;
  EXPECT_EQ(unused.draws, 0);

  const struct {
    int number;
    char decoy;
  } random_cases[] = {{0, 'T'}, {9, 'K'}, {1234567, 'M'}, {2147483647, 'M'}};
  for (const auto& c : random_cases) {
    FixedRandom random{{c.number}};
    EXPECT_EQ(decoy_char({11, 'T', -1}, "0000", 0, random.source()), static_cast<unsigned char>(c.decoy))
        << c.number;
    EXPECT_EQ(random.draws, 1);
  }

  // The same through a whole envelope.
  FixedRandom random{{0}};
  const std::string envelope = encrypt(digits(52) + "\n", "09:0", 0, 1, random.source());
  EXPECT_EQ(envelope[kMarkerLine.size() + 3], 'b');
}

// No decoy follows the last body character, and nothing is drawn for a
// row the body does not reach.
TEST(Envelope, ShortBodiesGetDecoysOnlyWhereBodyFollows) {
  const struct {
    int lnum;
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
    EXPECT_EQ(encrypt(body, "3579", c.lnum, 0, random.source()),
              kMarkerLineText + with_decoys(body, c.decoys) + kMarkerLineText)
        << "pass " << c.lnum << ", body " << c.body_size;
    EXPECT_EQ(random.draws, c.draws) << "pass " << c.lnum << ", body " << c.body_size;
  }
}

// The opening marker is searched in pieces of 20: it is found at the start
// of a line, or after exactly 20, 40, ... characters of a longer one. The
// closing marker is left off, since it would be found as an opening one.
TEST(Envelope, OpeningMarkerSearch) {
  FixedRandom random{{3}};
  const std::string body = digits(52) + "\n" + digits(9) + "\n";
  std::string opened = encrypt(body, "1234", 0, 0, random.source());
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
    const Opened got = open_envelope(c.before + opened, 2);
    EXPECT_EQ(got.found_opening, c.found) << c.before;
    if (c.found) {
      EXPECT_EQ(got.stripped, body) << c.before;
    }
  }
  EXPECT_FALSE(open_envelope(kMarkerText + " \n" + body, 2).found_opening);
  EXPECT_FALSE(open_envelope(kMarkerText, 2).found_opening);
  EXPECT_FALSE(open_envelope("", 2).found_opening);
}

// The reader removes the characters at the decoy positions without looking
// at them.
TEST(Envelope, AlteredDecoysComeOutTheSame) {
  const std::string body = digits(52) + "\n" + digits(30) + "\n";
  for (int lnum = 0; lnum <= 2; ++lnum) {
    FixedRandom one{{1}}, other{{6}};
    const std::string a = encrypt(body, "2468", lnum, 0, one.source());
    std::string b = encrypt(body, "2468", lnum, 0, other.source());
    EXPECT_NE(a, b) << lnum;
    for (int row = 4 * lnum; row < (lnum == 2 ? kDecoyRows : 4 * lnum + 4); ++row)
      b[kMarkerLine.size() + static_cast<std::size_t>(table()[row].position)] = '#';
    EXPECT_EQ(open_envelope(a, 2 - lnum).body, body) << lnum;
    EXPECT_EQ(open_envelope(b, 2 - lnum).body, body) << lnum;
  }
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
  const std::string text = "Two of them:\n" + encrypt(first, "1357", 1, 0, random.source()) + "and\n" +
                           encrypt(second, "1357", 1, 0, random.source()) + "end\n";
  const Opened got = open_envelope(text, 1);
  EXPECT_TRUE(got.found_opening);
  EXPECT_TRUE(got.found_closing);
  EXPECT_EQ(got.body, first);
}

// What Encrypt of pass i writes, strip and cut of unscrambling pass 2 - i
// give back, for bodies in the shape the transposition writes.
TEST(Envelope, EncryptThenOpenIsIdentityForEveryPass) {
  SEEDED_ENGINE(rng);
  std::uniform_int_distribution<int> digit(0, 9), extra_lines(0, 5);
  std::uniform_int_distribution<std::size_t> last_line(0, 60);
  for (int round = 0; round < 200; ++round) {
    std::string body = random_bytes(rng, 52, '\n') + "\n";
    for (int k = extra_lines(rng); k > 0; --k) body += random_bytes(rng, 60, '\n') + "\n";
    if (std::size_t size = last_line(rng)) body += random_bytes(rng, size, '\n') + "\n";
    std::string code;
    for (int k = 0; k < 4; ++k) code += static_cast<char>('0' + digit(rng));
    const short flag = raise_digit2(code.data()) ? 1 : 0;
    for (int lnum = 0; lnum <= 2; ++lnum) {
      const std::string envelope = encrypt(body, code, lnum, flag, [&] { return static_cast<int>(rng() >> 1); });
      const Opened got = open_envelope(envelope, 2 - lnum);
      ASSERT_TRUE(got.found_opening);
      ASSERT_TRUE(got.found_closing);
      ASSERT_EQ(got.body, body) << "pass " << lnum << ", key " << code;
    }
  }
}

}  // namespace
}  // namespace veltrix::testing
