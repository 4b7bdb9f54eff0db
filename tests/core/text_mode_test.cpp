// The text-file convention over bytes in memory: what the program's files
// and the library's strings are read and written through.
#include "core/text_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "stage_harness.h"

namespace veltrix::testing {
namespace {

std::string drain(ByteSource& in) {
  std::string bytes;
  for (int c = 0; (c = in.get()) != kEnd;) bytes.push_back(static_cast<char>(c));
  return bytes;
}

// What reading `file` as text gives, met in blocks of `raw_block` bytes.
std::string read_as_text(const std::string& file, LoopForm form, std::size_t raw_block = 0) {
  MemorySource raw(file, raw_block);
  TextModeSource in(raw, form);
  return drain(in);
}

// What writing `text` as text puts in the file, through a buffer of
// `buffer` bytes into a raw sink of `raw_buffer`.
std::string write_as_text(const std::string& text, LoopForm form, std::size_t buffer = kBlockSize,
                          std::size_t raw_buffer = kStringSinkBuffer) {
  StringSink raw(raw_buffer);
  TextModeSink out(raw, buffer, form);
  out.write(text);
  out.flush();
  return raw.str();
}

std::string every_byte_but(std::initializer_list<int> left_out) {
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    if (std::find(left_out.begin(), left_out.end(), b) == left_out.end()) bytes.push_back(static_cast<char>(b));
  return bytes;
}

using TextModeReading = EveryLoopForm;

// Reading drops carriage returns and stops at Ctrl-Z; nothing else is
// touched, NUL and 0xFF included; however the file's bytes arrive.
TEST_P(TextModeReading, DropsCarriageReturnsAndEndsAtCtrlZ) {
  const std::string others = every_byte_but({'\r', 0x1A});
  const struct {
    std::string file, read;
  } cases[] = {
      {"", ""},
      {"a\r\nb\r\n", "a\nb\n"},
      {"\r\r\r", ""},
      {"a\rb", "ab"},
      {"ab\x1A"
       "cd\r\nef",
       "ab"},
      {"\x1A"
       "abc",
       ""},
      {std::string("\0x\0", 3), std::string("\0x\0", 3)},
      {"\xFF"
       "after\xFF",
       "\xFF"
       "after\xFF"},
      {others + "\r" + others, others + others},
      {others + "\x1A" + others, others},
  };
  for (const auto& c : cases)
    for (const BlockLayout& blocks : kBlockLayouts)
      EXPECT_EQ(read_as_text(c.file, form(), blocks.source), c.read) << c.file << ", " << layout_name(blocks);
}

// The conversion runs a block at a time: a carriage return at either side
// of a block boundary is still dropped, and a Ctrl-Z in a later block still
// ends the text there.
TEST_P(TextModeReading, ConvertsAcrossBlockBoundaries) {
  std::string file(kBlockSize - 1, 'a');
  file += "\r\r\nb";
  std::string expected(kBlockSize - 1, 'a');
  expected += "\nb";
  file += std::string(kBlockSize, 'c') + "\x1A" + std::string(100, 'd');
  expected += std::string(kBlockSize, 'c');
  for (std::size_t raw_block : {std::size_t{0}, kBlockSize, kBlockSize + 1, std::size_t{4095}})
    EXPECT_EQ(read_as_text(file, form(), raw_block), expected) << "raw blocks of " << raw_block;
  // A Ctrl-Z that ends a block still ends the text.
  EXPECT_EQ(read_as_text(std::string(kBlockSize - 1, 'a') + "\x1A" + std::string(10, 'b'), form()),
            std::string(kBlockSize - 1, 'a'));
  EXPECT_EQ(read_as_text(std::string(kBlockSize, 'a') + "\x1A" + std::string(10, 'b'), form(), kBlockSize),
            std::string(kBlockSize, 'a'));
}

RUN_UNDER_EVERY_LOOP_FORM(TextModeReading);

using TextModeWriting = EveryLoopForm;

// Writing turns every line break into CR LF and every other byte, a CR of
// its own included, goes out as it is; through buffers of any size.
TEST_P(TextModeWriting, WritesLineBreakAsCrLfAndAllElseAsIs) {
  const std::string others = every_byte_but({'\n'});
  const struct {
    std::string text, file;
  } cases[] = {
      {"", ""},
      {"\n", "\r\n"},
      {"a\nb", "a\r\nb"},
      {"\n\n", "\r\n\r\n"},
      {others, others},
      {std::string("\0\n\xFF", 3), std::string("\0\r\n\xFF", 4)},
      {others + "\n" + others + "\n\n", others + "\r\n" + others + "\r\n\r\n"},
  };
  const struct {
    std::size_t buffer, raw_buffer;
  } buffers[] = {{kBlockSize, kStringSinkBuffer}, {1, 1}, {7, 3}, {300, 100}, {kBlockSize, 2 * kBlockSize + 64}};
  for (const auto& c : cases)
    for (const auto& b : buffers)
      EXPECT_EQ(write_as_text(c.text, form(), b.buffer, b.raw_buffer), c.file)
          << c.text << ", buffers of " << b.buffer << " and " << b.raw_buffer;
}

// A block made of line breaks only doubles in size, past the room of the
// raw sink's buffer.
TEST_P(TextModeWriting, ExpandsWholeBlocksOfLineBreaks) {
  const std::string text(2 * kBlockSize + 3, '\n');
  std::string expected;
  for (std::size_t i = 0; i < text.size(); ++i) expected += "\r\n";
  EXPECT_EQ(write_as_text(text, form()), expected);
  EXPECT_EQ(write_as_text(text, form(), kBlockSize, 2 * kBlockSize + 64), expected);
}

RUN_UNDER_EVERY_LOOP_FORM(TextModeWriting);

// A line piece carries its length: NUL is an ordinary byte, a piece ends
// after its line break or its max-th byte, and 0 means the input is done.
TEST(ReadLine, CarriesNulAndStopsAtBreakOrMax) {
  using namespace std::string_literals;
  const std::string input = "\0ab\n\0\0\nabcdefg\ncd"s;
  const std::vector<std::string> expected = {"\0ab\n"s, "\0\0\n"s, "abcde", "fg\n", "cd"};
  for (const BlockLayout& blocks : kBlockLayouts) {
    MemorySource in(input, blocks.source);
    unsigned char buf[8];
    std::vector<std::string> pieces;
    for (std::size_t n = 0; (n = read_line(in, buf, 5)) != 0;) pieces.emplace_back(reinterpret_cast<char*>(buf), n);
    EXPECT_EQ(pieces, expected) << layout_name(blocks);
    EXPECT_EQ(read_line(in, buf, 5), 0u);
  }
}

}  // namespace
}  // namespace veltrix::testing
