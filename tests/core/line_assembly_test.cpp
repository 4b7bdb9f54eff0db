#include "core/line_assembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replay_seed.h"
#include "stage_harness.h"

namespace veltrix::testing {
namespace {

using namespace std::string_literals;

std::string break_lines(const std::string& stream, BlockLayout blocks = {}) {
  return through(
      stream, [](ByteSource& in, ByteSink& out) { break_into_lines(in, out); }, blocks);
}

std::string join(const std::string& lines, LoopForm form, BlockLayout blocks = {}) {
  return through(
      lines, [&](ByteSource& in, ByteSink& out) { join_lines(in, out, form); }, blocks);
}

// Lines of 52, then 60 characters; a full line ends with a line break, the
// rest forms a last line without one.
TEST(LineAssembly, LineShapes) {
  const struct {
    std::size_t length;
    std::vector<std::size_t> lines;  // content lengths, in order
    bool ends_with_break;
  } cases[] = {
      {0, {}, false},       {1, {1}, false},       {51, {51}, false},         {52, {52}, true},
      {53, {52, 1}, false}, {112, {52, 60}, true}, {113, {52, 60, 1}, false}, {300, {52, 60, 60, 60, 60, 8}, false},
  };
  for (const auto& c : cases) {
    // Bytes 0 to 255 but the line break, so every position is told apart
    // as far as it can be and NUL and 0xFF are among them.
    std::string stream;
    for (std::size_t i = 0; stream.size() < c.length; ++i)
      if (i % 256 != '\n') stream.push_back(static_cast<char>(i % 256));
    std::string expected;
    std::size_t at = 0;
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
      expected += stream.substr(at, c.lines[k]);
      at += c.lines[k];
      if (k + 1 < c.lines.size() || c.ends_with_break) expected += '\n';
    }
    EXPECT_EQ(break_lines(stream), expected) << "length " << c.length;
  }
}

using JoinLines = EveryLoopForm;

TEST_P(JoinLines, DropsEveryLineBreak) {
  EXPECT_EQ(join("", form()), "");
  EXPECT_EQ(join("\n\n", form()), "");
  EXPECT_EQ(join("ab\n\ncd\n\xFF\0e"s, form()), "abcd\xFF\0e"s);
  EXPECT_EQ(join("\0\n\0"s, form()), "\0\0"s);
  // Past 16 bytes, where the vector loop takes over, and at every place in
  // its run of 16.
  const std::string line = "0123456789abcdefghijklmnopqrstuv";
  for (std::size_t at = 0; at <= line.size(); ++at) {
    const std::string broken = line.substr(0, at) + "\n" + line.substr(at) + "\n\n" + line;
    EXPECT_EQ(join(broken, form()), line + line) << "break at " << at;
  }
}

// Joining restores any stream without line breaks, and no line is longer
// than 60 characters, however the blocks fall.
TEST_P(JoinLines, UndoesBreakingRandomStreams) {
  SEEDED_ENGINE(rng);
  std::uniform_int_distribution<std::size_t> length(0, 2000), layout(0, std::size(kBlockLayouts) - 1);
  for (int round = 0; round < 300; ++round) {
    const std::string stream = random_bytes(rng, length(rng), '\n');
    const BlockLayout blocks = kBlockLayouts[layout(rng)];
    const std::string lines = break_lines(stream, blocks);
    std::size_t start = 0;
    for (std::size_t end = 0; (end = lines.find('\n', start)) != std::string::npos; start = end + 1)
      ASSERT_LE(end - start, 60u);
    ASSERT_LE(lines.size() - start, 60u);
    ASSERT_EQ(join(lines, form(), blocks), stream) << layout_name(blocks);
  }
}

RUN_UNDER_EVERY_LOOP_FORM(JoinLines);

}  // namespace
}  // namespace veltrix::testing
