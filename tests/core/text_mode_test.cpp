#include "stages/textfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace veltrix::testing {
namespace {

std::string drain(ByteSource& in) {
  std::string bytes;
  for (int c; (c = in.get()) != kEnd;) bytes.push_back(static_cast<char>(c));
  return bytes;
}

std::string read_as_text(const std::string& on_disk) {
  ScratchDir dir;
  write_file(dir / "in", on_disk);
  TextFileReader in((dir / "in").string());
  EXPECT_TRUE(in.is_open());
  std::string got = drain(in);
  EXPECT_FALSE(in.failed());
  return got;
}

std::string write_as_text(const std::string& logical) {
  ScratchDir dir;
  TextFileWriter out((dir / "out").string());
  EXPECT_TRUE(out.is_open());
  out.write(logical);
  EXPECT_TRUE(out.close());
  return read_file(dir / "out");
}

std::string every_byte_but(std::initializer_list<int> left_out) {
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    if (std::find(left_out.begin(), left_out.end(), b) == left_out.end()) bytes.push_back(static_cast<char>(b));
  return bytes;
}

// Reading drops carriage returns and stops at Ctrl-Z; nothing else is
// touched, NUL and 0xFF included.
TEST(TextFileReader, DropsCarriageReturnsAndEndsAtCtrlZ) {
  const std::string others = every_byte_but({'\r', 0x1A});
  const struct {
    std::string on_disk, read;
  } cases[] = {
      {"", ""},
      {"a\r\nb\r\n", "a\nb\n"},
      {"\r\r\r", ""},
      {"a\rb", "ab"},
      {"ab\x1A" "cd\r\nef", "ab"},
      {"\x1A" "abc", ""},
      {std::string("\0x\0", 3), std::string("\0x\0", 3)},
      {"\xFF" "after\xFF", "\xFF" "after\xFF"},
      {others + "\r" + others, others + others},
  };
  for (const auto& c : cases) EXPECT_EQ(read_as_text(c.on_disk), c.read) << c.on_disk;
}

// The conversion runs block by block: a carriage return at either side of a
// block boundary is still dropped, and a Ctrl-Z in a later block still ends
// the file there.
TEST(TextFileReader, ConvertsAcrossBlockBoundaries) {
  std::string on_disk(kBlockSize - 1, 'a');
  on_disk += "\r\r\nb";
  std::string expected(kBlockSize - 1, 'a');
  expected += "\nb";
  on_disk += std::string(kBlockSize, 'c') + "\x1A" + std::string(100, 'd');
  expected += std::string(kBlockSize, 'c');
  EXPECT_EQ(read_as_text(on_disk), expected);
  // A Ctrl-Z that ends a block still ends the file.
  EXPECT_EQ(read_as_text(std::string(kBlockSize - 1, 'a') + "\x1A" + std::string(10, 'b')),
            std::string(kBlockSize - 1, 'a'));
}

TEST(TextFileReader, MissingFileIsNotOpen) {
  ScratchDir dir;
  TextFileReader in((dir / "absent").string());
  EXPECT_FALSE(in.is_open());
  EXPECT_EQ(in.get(), kEnd);
}

// Writing turns every line break into CR LF and every other byte, a CR of
// its own included, goes out as it is.
TEST(TextFileWriter, WritesLineBreakAsCrLfAndAllElseAsIs) {
  const std::string others = every_byte_but({'\n'});
  const struct {
    std::string logical, on_disk;
  } cases[] = {
      {"", ""},
      {"\n", "\r\n"},
      {"a\nb", "a\r\nb"},
      {"\n\n", "\r\n\r\n"},
      {others, others},
      {std::string("\0\n\xFF", 3), std::string("\0\r\n\xFF", 4)},
  };
  for (const auto& c : cases) EXPECT_EQ(write_as_text(c.logical), c.on_disk) << c.logical;
}

// A block made of line breaks only doubles in size on disk.
TEST(TextFileWriter, ExpandsWholeBlocksOfLineBreaks) {
  const std::string logical(2 * kBlockSize + 3, '\n');
  std::string expected;
  for (std::size_t i = 0; i < logical.size(); ++i) expected += "\r\n";
  EXPECT_EQ(write_as_text(logical), expected);
}

TEST(TextFileWriter, CreatesFileForOwnerOnly) {
  ScratchDir dir;
  write_file(dir / "out", "old content");
  std::filesystem::permissions(dir / "out", std::filesystem::perms::all);
  TextFileWriter out((dir / "out").string());
  out.write("new");
  ASSERT_TRUE(out.close());
  EXPECT_EQ(read_file(dir / "out"), "new");
  EXPECT_EQ(std::filesystem::status(dir / "out").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A file-size limit makes the writes fail (the writer cannot be pointed at
// a full device: it would change that device's mode). Runs in a child so
// the limit stays there. Returns close()'s verdict, or -1 if the child died.
int close_verdict_under_size_limit(const std::string& name, rlim_t limit, std::size_t size) {
  pid_t child = fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit cap{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(3);
    TextFileWriter out(name);
    if (!out.is_open()) _exit(4);
    out.write(std::string(size, 'x'));
    _exit(out.close() ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A write that fails in the middle of the stream, or only when close()
// flushes the rest, is reported by close(); a write that fits is not.
TEST(TextFileWriter, CloseReportsFailedWrite) {
  ScratchDir dir;
  const std::string name = (dir / "out").string();
  const struct {
    rlim_t limit;
    std::size_t size;
    int verdict;  // 1: close() true, 0: close() false
  } cases[] = {
      {1000, 3 * kBlockSize, 0},  // fails while streaming
      {10, 100, 0},               // fails in the final flush
      {1000, 1000, 1},            // exactly fits
  };
  for (const auto& c : cases)
    EXPECT_EQ(close_verdict_under_size_limit(name, c.limit, c.size), c.verdict)
        << "limit " << c.limit << ", size " << c.size;
}

// A line piece carries its length: NUL is an ordinary byte, a piece ends
// after its line break or its max-th byte, and 0 means the input is done.
TEST(ReadLine, CarriesNulAndStopsAtBreakOrMax) {
  using namespace std::string_literals;
  const std::string input = "\0ab\n\0\0\nabcdefg\ncd"s;
  MemorySource in(input);
  unsigned char buf[8];
  std::vector<std::string> pieces;
  for (std::size_t n; (n = read_line(in, buf, 5)) != 0;) pieces.emplace_back(reinterpret_cast<char*>(buf), n);
  EXPECT_EQ(pieces, (std::vector<std::string>{std::string("\0ab\n", 4), std::string("\0\0\n", 3), "abcde",
                                              "fg\n", "cd"}));
  EXPECT_EQ(read_line(in, buf, 5), 0u);
}

}  // namespace
}  // namespace veltrix::testing
