#include "stages/assembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stages/replay_seed.h"

namespace veltrix::testing {
namespace {

using namespace std::string_literals;

std::string assemble(const std::string& stream) {
  MemorySource in(stream);
  StringSink out;
  assemble_stream(in, out);
  return out.str();
}

std::string disassemble(const std::string& lines) {
  MemorySource in(lines);
  StringSink out;
  disassemble_stream(in, out);
  return out.str();
}

// Lines of 52, then 60 characters; a full line ends with a line break, the
// rest forms a last line without one.
TEST(Assembly, LineShapes) {
  const struct {
    std::size_t length;
    std::vector<std::size_t> lines;  // content lengths, in order
    bool ends_with_break;
  } cases[] = {
      {0, {}, false},
      {1, {1}, false},
      {51, {51}, false},
      {52, {52}, true},
      {53, {52, 1}, false},
      {112, {52, 60}, true},
      {113, {52, 60, 1}, false},
      {300, {52, 60, 60, 60, 60, 8}, false},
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
    EXPECT_EQ(assemble(stream), expected) << "length " << c.length;
  }
}

TEST(Assembly, DisassembleDropsEveryLineBreak) {
  EXPECT_EQ(disassemble(""), "");
  EXPECT_EQ(disassemble("\n\n"), "");
  EXPECT_EQ(disassemble("ab\n\ncd\n\xFF\0e"s), "abcd\xFF\0e"s);
  EXPECT_EQ(disassemble("\0\n\0"s), "\0\0"s);
}

// Disassemble restores any stream without line breaks, and no assembled
// line is longer than 60 characters.
TEST(Assembly, InverseRestoresRandomStreams) {
  SEEDED_ENGINE(rng);
  std::uniform_int_distribution<std::size_t> length(0, 2000);
  for (int round = 0; round < 300; ++round) {
    const std::string stream = random_bytes(rng, length(rng), '\n');
    const std::string lines = assemble(stream);
    std::size_t start = 0;
    for (std::size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1)
      ASSERT_LE(end - start, 60u);
    ASSERT_LE(lines.size() - start, 60u);
    ASSERT_EQ(disassemble(lines), stream);
  }
}

}  // namespace
}  // namespace veltrix::testing
