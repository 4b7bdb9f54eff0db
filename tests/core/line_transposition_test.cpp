#include "core/line_transposition.h"

#include <gtest/gtest.h>

#include <string>

#include "core/line_assembly.h"
#include "replay_seed.h"
#include "stage_harness.h"

namespace veltrix::testing {
namespace {

using namespace std::string_literals;

std::string transpose(const std::string& lines, int width, BlockLayout blocks = {}) {
  return through(lines, [&](ByteSource& in, ByteSink& out) { transpose_lines(in, out, width); }, blocks);
}

std::string restore(const std::string& lines, int width, BlockLayout blocks = {}) {
  return through(lines, [&](ByteSource& in, ByteSink& out) { restore_lines(in, out, width); }, blocks);
}

constexpr int kWidths[] = {0, 2, 4, 6, 8};

TEST(LineTransposition, StepWidthIsDigit3RoundedDownToEven) {
  const int expected[] = {0, 0, 2, 2, 4, 4, 6, 6, 8, 8};
  for (int d = 0; d <= 9; ++d) {
    const std::string key = "123" + std::to_string(d);
    EXPECT_EQ(step_width(key_of(key)), expected[d]) << key;
  }
}

// A line of ten content characters: for every output position, the input
// position whose character lands there.
TEST(LineTransposition, TenCharacterTable) {
  const struct {
    int width;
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
    EXPECT_EQ(transpose(line + "\n", row.width), expected + "\n") << "width " << row.width;
    EXPECT_EQ(restore(expected + "\n", row.width), line + "\n") << "width " << row.width;
  }
}

// Both directions, with and without the line break; a line without one
// gets one from the transposition and keeps none through the restoring.
TEST(LineTransposition, ShortLines) {
  const struct {
    std::string plain;
    int width;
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
    SCOPED_TRACE(c.plain + " width " + std::to_string(c.width));
    EXPECT_EQ(transpose(c.plain + "\n", c.width), c.transposed + "\n");
    EXPECT_EQ(restore(c.transposed + "\n", c.width), c.plain + "\n");
    if (!c.plain.empty()) {
      EXPECT_EQ(transpose(c.plain, c.width), c.transposed + "\n");
      EXPECT_EQ(restore(c.transposed, c.width), c.plain);
    }
  }
  EXPECT_EQ(transpose("ABCDE\nAB", 2), "CEBAD\nBA\n");
  EXPECT_EQ(restore("CEBAD\nBA", 2), "ABCDE\nAB");
  EXPECT_EQ(transpose("\n\n", 2), "\n\n");
}

// Every content length a piece can hold, every width: restoring gives the
// line back, and a line without a break comes back with one. 62 content
// characters fill a whole piece, so the appended break makes a line of
// its own on the way back.
TEST(LineTransposition, InverseForEveryLengthAndWidth) {
  SEEDED_ENGINE(rng);
  for (int width : kWidths) {
    for (std::size_t length = 0; length <= 62; ++length) {
      SCOPED_TRACE("width " + std::to_string(width) + ", length " + std::to_string(length));
      const std::string content = random_bytes(rng, length, '\n');
      if (length <= 61) {
        const std::string transposed = transpose(content + "\n", width);
        ASSERT_EQ(transposed.size(), length + 1);
        ASSERT_EQ(transposed.back(), '\n');
        ASSERT_EQ(restore(transposed, width), content + "\n");
      }
      if (length > 0) {
        ASSERT_EQ(restore(transpose(content, width), width), content + "\n");
      }
    }
  }
}

// NUL is an ordinary byte: it neither cuts a line nor, at the start of a
// line, ends the stream.
TEST(LineTransposition, LinesHoldingNul) {
  const std::string lines = "\0A\0B\0\n\0\0\nC\0\n\0"s;
  for (int width : kWidths) {
    const std::string transposed = transpose(lines, width);
    EXPECT_EQ(transposed.size(), lines.size() + 1) << width;
    EXPECT_EQ(restore(transposed, width), lines + "\n") << width;
  }
}

// A line longer than a piece goes through in pieces, each transposed as a
// line of its own; restoring and joining the lines give the stream back. A
// piece that spans two blocks of the input is the same piece.
TEST(LineTransposition, LongLinesGoThroughInPieces) {
  SEEDED_ENGINE(rng);
  for (std::size_t length : {63u, 124u, 200u, 1000u}) {
    const std::string content = random_bytes(rng, length, '\n');
    for (int width : kWidths) {
      for (const BlockLayout& blocks : kBlockLayouts) {
        SCOPED_TRACE("length " + std::to_string(length) + ", width " + std::to_string(width) + ", " +
                     layout_name(blocks));
        const std::string transposed = transpose(content + "\n", width, blocks);
        std::size_t pieces = length / kLinePiece + 1;
        EXPECT_EQ(transposed.size(), length + pieces);
        // Every piece but a last short one is 62 characters and a break.
        for (std::size_t k = 0; k + 1 < pieces; ++k) EXPECT_EQ(transposed[k * 63 + 62], '\n');
        EXPECT_EQ(transposed, transpose(content + "\n", width));
        const std::string restored = restore(transposed, width, blocks);
        EXPECT_EQ(through(restored, [](ByteSource& in, ByteSink& out) { join_lines(in, out); }), content);
      }
    }
  }
}

}  // namespace
}  // namespace veltrix::testing
