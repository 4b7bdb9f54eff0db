#include "core/line_transposition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "core/line_assembly.h"
#include "replay_seed.h"
#include "stage_harness.h"

namespace veltrix::testing {
namespace {

using namespace std::string_literals;
using Direction = LineTransposer::Direction;

constexpr std::size_t kVariedFeeds[] = {1, 61, 2, 62, 63, 5, 64, 65, 127, 3, 200};

// What the stage makes of `lines` in `form`, in one block. Every layout of
// blocks, and feeds of varied size into a sink of one byte, must give the
// same, and are checked to.
std::string run_stage_over(const std::string& lines, Direction direction, int width, LoopForm form) {
  const auto stage = [&](ByteSource& in, ByteSink& out) {
    LineTransposer transposer(direction, width, form);
    run_stage(transposer, in, out);
  };
  std::string whole = through(lines, stage);
  for (const BlockLayout& blocks : kBlockLayouts)
    EXPECT_EQ(through(lines, stage, blocks), whole) << layout_name(blocks);
  EXPECT_EQ(fed_in_pieces(LineTransposer(direction, width, form), lines, kVariedFeeds, 1), whole) << "varied feeds";
  return whole;
}

std::string transpose(const std::string& lines, int width, LoopForm form) {
  return run_stage_over(lines, Direction::kTranspose, width, form);
}

std::string restore(const std::string& lines, int width, LoopForm form) {
  return run_stage_over(lines, Direction::kRestore, width, form);
}

constexpr int kWidths[] = {0, 2, 4, 6, 8};

using LineTransposition = EveryLoopForm;

TEST(StepWidth, IsDigit3RoundedDownToEven) {
  const int expected[] = {0, 0, 2, 2, 4, 4, 6, 6, 8, 8};
  for (int d = 0; d <= 9; ++d) {
    const std::string key = "123" + std::to_string(d);
    EXPECT_EQ(step_width(key_of(key)), expected[d]) << key;
  }
}

// A line of ten content characters: for every output position, the input
// position whose character lands there.
TEST_P(LineTransposition, TenCharacterTable) {
  const struct {
    int width;
    int from[10];
  } rows[] = {
      {0, {0, 2, 1, 4, 3, 6, 5, 8, 7, 9}}, {2, {2, 4, 1, 6, 3, 8, 5, 9, 7, 0}}, {4, {4, 6, 1, 8, 3, 9, 5, 2, 7, 0}},
      {6, {6, 8, 1, 9, 3, 4, 5, 0, 7, 2}}, {8, {8, 9, 1, 2, 3, 4, 5, 6, 7, 0}},
  };
  const std::string line = "0123456789";
  for (const auto& row : rows) {
    std::string expected;
    for (int p : row.from) expected += line[p];
    EXPECT_EQ(transpose(line + "\n", row.width, form()), expected + "\n") << "width " << row.width;
    EXPECT_EQ(restore(expected + "\n", row.width, form()), line + "\n") << "width " << row.width;
  }
}

// Both directions, with and without the line break; a line without one
// gets one from the transposition and keeps none through the restoring.
TEST_P(LineTransposition, ShortLines) {
  const struct {
    std::string plain;
    int width;
    std::string transposed;
  } cases[] = {
      {"", 0, ""},           {"A", 0, "A"},         {"A", 8, "A"},         {"AB", 0, "AB"},
      {"AB", 2, "BA"},       {"AB", 8, "BA"},       {"ABCDE", 0, "ACBED"}, {"ABCDE", 2, "CEBAD"},
      {"ABCDE", 4, "EABCD"}, {"ABCDE", 6, "EABCD"}, {"ABCDE", 8, "EABCD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain + " width " + std::to_string(c.width));
    EXPECT_EQ(transpose(c.plain + "\n", c.width, form()), c.transposed + "\n");
    EXPECT_EQ(restore(c.transposed + "\n", c.width, form()), c.plain + "\n");
    if (!c.plain.empty()) {
      EXPECT_EQ(transpose(c.plain, c.width, form()), c.transposed + "\n");
      EXPECT_EQ(restore(c.transposed, c.width, form()), c.plain);
    }
  }
  EXPECT_EQ(transpose("ABCDE\nAB", 2, form()), "CEBAD\nBA\n");
  EXPECT_EQ(restore("CEBAD\nBA", 2, form()), "ABCDE\nAB");
  EXPECT_EQ(transpose("\n\n", 2, form()), "\n\n");
}

// Every content length a piece can hold, every width: restoring gives the
// line back, and a line without a break comes back with one. 62 content
// characters fill a whole piece, so the appended break makes a line of
// its own on the way back.
TEST_P(LineTransposition, InverseForEveryLengthAndWidth) {
  SEEDED_ENGINE(rng);
  for (int width : kWidths) {
    for (std::size_t length = 0; length <= 62; ++length) {
      SCOPED_TRACE("width " + std::to_string(width) + ", length " + std::to_string(length));
      const std::string content = random_bytes(rng, length, '\n');
      if (length <= 61) {
        const std::string transposed = transpose(content + "\n", width, form());
        ASSERT_EQ(transposed.size(), length + 1);
        ASSERT_EQ(transposed.back(), '\n');
        ASSERT_EQ(restore(transposed, width, form()), content + "\n");
      }
      if (length > 0) {
        ASSERT_EQ(restore(transpose(content, width, form()), width, form()), content + "\n");
      }
    }
  }
}

// NUL is an ordinary byte: it neither cuts a line nor, at the start of a
// line, ends the stream.
TEST_P(LineTransposition, LinesHoldingNul) {
  const std::string lines = "\0A\0B\0\n\0\0\nC\0\n\0"s;
  for (int width : kWidths) {
    const std::string transposed = transpose(lines, width, form());
    EXPECT_EQ(transposed.size(), lines.size() + 1) << width;
    EXPECT_EQ(restore(transposed, width, form()), lines + "\n") << width;
  }
}

// A line longer than a piece goes through in pieces, each transposed as a
// line of its own; restoring and joining the lines give the stream back. A
// piece that spans two blocks of the input is the same piece (every call
// checks the layouts of blocks).
TEST_P(LineTransposition, LongLinesGoThroughInPieces) {
  SEEDED_ENGINE(rng);
  for (std::size_t length : {63u, 124u, 200u, 1000u}) {
    const std::string content = random_bytes(rng, length, '\n');
    for (int width : kWidths) {
      SCOPED_TRACE("length " + std::to_string(length) + ", width " + std::to_string(width));
      const std::string transposed = transpose(content + "\n", width, form());
      std::size_t pieces = length / kLinePiece + 1;
      EXPECT_EQ(transposed.size(), length + pieces);
      // Every piece but a last short one is 62 characters and a break.
      for (std::size_t k = 0; k + 1 < pieces; ++k) EXPECT_EQ(transposed[k * 63 + 62], '\n');
      const std::string restored = restore(transposed, width, form());
      EXPECT_EQ(through(restored, [](ByteSource& in, ByteSink& out) { join_lines(in, out); }), content);
    }
  }
}

RUN_UNDER_EVERY_LOOP_FORM(LineTransposition);

// Awkward input gives the portable form's bytes in every loop form, both
// directions, at every width, however it is fed and drained.
using LineTranspositionForms = EveryLoopForm;
TEST_P(LineTranspositionForms, GiveThePortableBytes) {
  SEEDED_ENGINE(rng);
  std::string every_length;  // lines of 0 to 130 characters, no break at the end
  for (std::size_t length = 0; length <= 130; ++length) every_length += random_bytes(rng, length, '\n') + "\n";
  every_length += "last";
  std::string every_byte;
  for (int round = 0; round < 40; ++round)
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>((b * 7 + round) % 256));
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"lines of every length", every_length},
      {"every byte, breaks among them", every_byte},
      {"random bytes", random_bytes(rng, 5000)},
      {"line breaks only", std::string(300, '\n')},
      {"one long line, no break", random_bytes(rng, 3000, '\n')},
      {"CR LF lines", "abc\r\ndefgh\r\n\r\n" + std::string(61, 'x') + "\r\n" + std::string(62, 'y')},
      {"NUL and high bytes", "\0\x80\xff\n\0\0\n\xfe"s + std::string(62, '\0') + "\n" + std::string(63, '\xff')},
      {"a piece of 62 ending in a break", std::string(61, 'p') + "\n" + std::string(62, 'q') + "\n"},
      {"one byte", "z"},
  };
  constexpr std::size_t kFeeds[][4] = {{1, 1, 1, 1}, {64, 64, 64, 64}, {61, 3, 130, 62}, {4096, 4096, 4096, 4096}};
  for (const auto& c : cases) {
    for (Direction direction : {Direction::kTranspose, Direction::kRestore}) {
      for (int width : kWidths) {
        SCOPED_TRACE(std::string(c.name) + (direction == Direction::kTranspose ? ", transposing" : ", restoring") +
                     ", width " + std::to_string(width));
        const std::string portable = run_stage_over(c.input, direction, width, LoopForm::kPortable);
        for (const auto& feeds : kFeeds)
          for (std::size_t sink : {1, 7, 63, 64, 4096})
            ASSERT_EQ(fed_in_pieces(LineTransposer(direction, width, form()), c.input, feeds, sink), portable)
                << "feeds from " << feeds[0] << ", sink " << sink;
      }
    }
  }
}

// A body line near either end of a feed is read only inside it (which the
// address sanitizer checks: the feed lies alone in a buffer of its size),
// and gives what the line gives fed a byte at a time.
TEST_P(LineTranspositionForms, ReadNothingOutsideAFeed) {
  SEEDED_ENGINE(rng);
  const std::string body_line = random_bytes(rng, 60, '\n') + "\n";
  constexpr std::size_t kByteAtATime[] = {1};
  for (std::size_t before = 0; before <= 24; ++before) {
    for (std::size_t after = 0; after <= 24; ++after) {
      const std::string input = (before > 0 ? std::string(before - 1, 'b') + "\n" : "") + body_line +
                                (after > 0 ? std::string(after - 1, 'a') + "\n" : "");
      for (Direction direction : {Direction::kTranspose, Direction::kRestore}) {
        for (int width : kWidths) {
          const std::vector<unsigned char> alone(input.begin(), input.end());
          StringSink out;
          LineTransposer stage(direction, width, form());
          stage.feed(alone.data(), alone.size(), out);
          stage.finish(out);
          ASSERT_EQ(out.str(), fed_in_pieces(LineTransposer(direction, width, form()), input, kByteAtATime, 1))
              << before << " bytes before, " << after << " after, width " << width;
        }
      }
    }
  }
}

RUN_UNDER_EVERY_LOOP_FORM(LineTranspositionForms);

}  // namespace
}  // namespace veltrix::testing
