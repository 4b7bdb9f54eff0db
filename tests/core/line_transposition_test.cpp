#include "stages/transposition.h"

#include <gtest/gtest.h>

#include <string>

#include "stages/assembly.h"
#include "stages/replay_seed.h"

namespace veltrix::testing {
namespace {

using namespace std::string_literals;

std::string scramble(const std::string& lines, int sail) {
  MemorySource in(lines);
  StringSink out;
  scramble_stream(in, out, sail);
  return out.str();
}

std::string unscramble(const std::string& lines, int sail) {
  MemorySource in(lines);
  StringSink out;
  unscramble_stream(in, out, sail);
  return out.str();
}

constexpr int kSails[] = {0, 2, 4, 6, 8};

TEST(Transposition, SailIsDigit3RoundedDownToEven) {
  const int expected[] = {0, 0, 2, 2, 4, 4, 6, 6, 8, 8};
  for (int d = 0; d <= 9; ++d) {
    const std::string code = "123" + std::to_string(d);
    EXPECT_EQ(sail_of(code.c_str()), expected[d]) << code;
  }
}

// A line of ten content characters: for every output position, the input
// position whose character lands there.
TEST(Transposition, TenCharacterTable) {
  const struct {
    int sail;
    int from[10];
  } rows[] = {
      {0, {0, 2, 1, 4, 3, 6, 5, 8, 7, 9}},
      {2, {2, 4, 1, 6, 3, 8, 5, 9, 7, 0}},
      {4, {4, 6, 1, 8, 3, 9, 5, 2, 7, 0}},
      {6, {6, 8, 1, 9, 3, 4, 5, 0, 7, 2}},
      {8, {8, 9, 1, 2, 3, 4, 5, 6, 7, 0}},
  };
  const std::string line = "0123456789";
  for (const auto& row : rows) {
    std::string expected;
    for (int p : row.from) expected += line[p];
    EXPECT_EQ(scramble(line + "\n", row.sail), expected + "\n") << "sail " << row.sail;
    EXPECT_EQ(unscramble(expected + "\n", row.sail), line + "\n") << "sail " << row.sail;
  }
}

// Both directions, with and without the line break; a line without one
// gets one from Scramble and keeps none through Unscramble.
TEST(Transposition, ShortLines) {
  const struct {
    std::string plain;
    int sail;
    std::string transposed;
  } cases[] = {
      {"", 0, ""},
      {"A", 0, "A"},
      {"A", 8, "A"},
      {"AB", 0, "AB"},
      {"AB", 2, "BA"},
      {"AB", 8, "BA"},
      {"ABCDE", 0, "ACBED"},
      {"ABCDE", 2, "CEBAD"},
      {"ABCDE", 4, "EABCD"},
      {"ABCDE", 6, "EABCD"},
      {"ABCDE", 8, "EABCD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain + " sail " + std::to_string(c.sail));
    EXPECT_EQ(scramble(c.plain + "\n", c.sail), c.transposed + "\n");
    EXPECT_EQ(unscramble(c.transposed + "\n", c.sail), c.plain + "\n");
    if (!c.plain.empty()) {
      EXPECT_EQ(scramble(c.plain, c.sail), c.transposed + "\n");
      EXPECT_EQ(unscramble(c.transposed, c.sail), c.plain);
    }
  }
  EXPECT_EQ(scramble("ABCDE\nAB", 2), "CEBAD\nBA\n");
  EXPECT_EQ(unscramble("CEBAD\nBA", 2), "ABCDE\nAB");
  EXPECT_EQ(scramble("\n\n", 2), "\n\n");
}

// Every content length a piece can hold, every sail: Unscramble gives the
// line back, and a line without a break comes back with one. 62 content
// characters fill a whole piece, so the appended break makes a line of
// its own on the way back.
TEST(Transposition, InverseForEveryLengthAndSail) {
  SEEDED_ENGINE(rng);
  for (int sail : kSails) {
    for (std::size_t length = 0; length <= 62; ++length) {
      SCOPED_TRACE("sail " + std::to_string(sail) + ", length " + std::to_string(length));
      const std::string content = random_bytes(rng, length, '\n');
      if (length <= 61) {
        const std::string scrambled = scramble(content + "\n", sail);
        ASSERT_EQ(scrambled.size(), length + 1);
        ASSERT_EQ(scrambled.back(), '\n');
        ASSERT_EQ(unscramble(scrambled, sail), content + "\n");
      }
      if (length > 0) {
        ASSERT_EQ(unscramble(scramble(content, sail), sail), content + "\n");
      }
    }
  }
}

// NUL is an ordinary byte: it neither cuts a line nor, at the start of a
// line, ends the stream.
TEST(Transposition, LinesHoldingNul) {
  const std::string lines = "\0A\0B\0\n\0\0\nC\0\n\0"s;
  for (int sail : kSails) {
    const std::string scrambled = scramble(lines, sail);
    EXPECT_EQ(scrambled.size(), lines.size() + 1) << sail;
    EXPECT_EQ(unscramble(scrambled, sail), lines + "\n") << sail;
  }
}

// A line longer than a piece goes through in pieces, each transposed as a
// line of its own; Unscramble and Disassemble then restore the stream.
TEST(Transposition, LongLinesGoThroughInPieces) {
  SEEDED_ENGINE(rng);
  for (std::size_t length : {63u, 124u, 200u, 1000u}) {
    SCOPED_TRACE("length " + std::to_string(length));
    const std::string content = random_bytes(rng, length, '\n');
    for (int sail : kSails) {
      const std::string scrambled = scramble(content + "\n", sail);
      std::size_t pieces = length / kLinePiece + 1;
      EXPECT_EQ(scrambled.size(), length + pieces);
      // Every piece but a last short one is 62 characters and a break.
      for (std::size_t k = 0; k + 1 < pieces; ++k) EXPECT_EQ(scrambled[k * 63 + 62], '\n');
      const std::string restored = unscramble(scrambled, sail);
      MemorySource in(restored);
      StringSink joined;
      disassemble_stream(in, joined);
      EXPECT_EQ(joined.str(), content);
    }
  }
}

}  // namespace
}  // namespace veltrix::testing
