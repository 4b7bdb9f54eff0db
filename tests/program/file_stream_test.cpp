// The run's files as byte streams: read in pieces of 512 KiB under the
// text-file convention, written through it, and created afresh.
#include "program/file_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/text_mode.h"
#include "program/platform.h"
#include "support/run_program.h"

namespace veltrix::testing {
namespace {

std::string read_as_text(const std::string& name) {
  platform::File file = platform::open_run_file(name);
  EXPECT_TRUE(file.valid());
  FileSource raw(file);
  TextModeSource text(raw);
  std::string got;
  for (std::size_t n = 0; (n = text.next_block()) != 0;) {
    got.append(reinterpret_cast<const char*>(text.data()), n);
    text.consume(n);
  }
  EXPECT_FALSE(raw.failed());
  return got;
}

// A CR LF cut by the edge of a piece read, and a Ctrl-Z two pieces on: the
// CR goes, the LF stays, and nothing after the Ctrl-Z is read.
TEST(FileStream, TextAcrossTheFilesPieces) {
  ScratchDir dir;
  std::string bytes(3 * kFileIoSize, 'a');
  bytes[kFileIoSize - 1] = '\r';
  bytes[kFileIoSize] = '\n';
  bytes[2 * kFileIoSize + 10] = '\x1A';
  write_file(dir / "text", bytes);
  std::string expected = bytes.substr(0, 2 * kFileIoSize + 10);
  expected.erase(kFileIoSize - 1, 1);
  EXPECT_TRUE(read_as_text((dir / "text").string()) == expected);
}

// A run file is made anew: an old file of the user's at the name, however
// open its mode, leaves only its name to the new one, owner-only, holding
// what was written and nothing of the old.
TEST(FileStream, RunFileIsCreatedAfreshForItsOwnerAlone) {
  ScratchDir dir;
  const std::string name = (dir / "ps1.scr").string();
  write_file(name, std::string(10000, 'o'));
  std::filesystem::permissions(name, std::filesystem::perms::all);
  {
    platform::NewFile made = platform::create_run_file(name);
    ASSERT_EQ(made.creation, platform::Creation::kCreated);
    FileSink raw(made.file);
    TextModeSink text(raw);
    text.write(std::string_view("new\ntext"));
    text.flush();
    EXPECT_TRUE(raw.finish());
    EXPECT_TRUE(made.file.close());
  }
  {
    // As the platform tells a file's mode: read and write for the owner,
    // nothing for anyone else.
    const platform::File made = platform::open_run_file(name);
    ASSERT_TRUE(made.valid());
    EXPECT_EQ(platform::mode_of(made) & 0777u, 0600u);
  }
  EXPECT_EQ(read_file(name), "new\r\ntext");
  platform::remove_run_file(name);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace veltrix::testing
