// Publishing the result into a directory on another mount: copied there
// and on the disk before it takes the output's name, whatever the mount.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "program/faults/fault_support.h"

namespace veltrix::testing::faults {
namespace {

// A second view of the directory `from` at `where`, the same file system
// under another mount, for the object's lifetime.
class BindMount {
 public:
  BindMount(const fs::path& from, const fs::path& where) : where_(where) {
    if (::mount(from.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0)
      throw std::runtime_error(std::string("bind mount: ") + std::strerror(errno));
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  ~BindMount() { ::umount2(where_.c_str(), MNT_DETACH); }

 private:
  fs::path where_;
};

// A rename cannot cross mounts even on one device: the result is copied.
TEST(Publishing, IntoABindMountOfTheSameFileSystem) {
  if (const std::string why = private_mounts(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  fs::create_directory(dir / "DISK");
  fs::create_directory(dir / "OUT");
  const BindMount view(dir / "DISK", dir / "OUT");
  write_file(dir / "OUT/LETTER.TXT", letter());
  const Outcome scrambled = run_veltrix(dir.path(), {"-s", kPassword, "OUT/LETTER.TXT"});
  EXPECT_EQ(scrambled.status, 0) << scrambled.after_banner;
  fs::remove(dir / "OUT/LETTER.TXT");
  const Outcome plain = run_veltrix(dir.path(), {"-u", kPassword, "OUT/LETTER"});
  EXPECT_EQ(plain.status, 0) << plain.after_banner;
  EXPECT_EQ(read_file(dir / "OUT/LETTER"), with_crlf(letter()));
  EXPECT_EQ(entries_of(dir / "OUT"), (Names{"LETTER", "LETTER.SCR"}));
  EXPECT_EQ(entries_of(dir.path()), (Names{"DISK", "OUT"}));
}

// Where the output's file system makes no nameless file, the copy is made
// under a temporary name; where a nameless file cannot be linked by its
// path, its descriptor is linked. Either way the output holds the text
// with the input's mode, and the text has no other name.
TEST(Publishing, CopiesThroughEitherFallbackLeaveOneNamedCopy) {
  if (const std::string why = private_mounts(); !why.empty()) GTEST_SKIP() << why;
  // Linking a descriptor itself takes a privilege only root is sure of.
  if (::geteuid() != 0) GTEST_SKIP() << "linking a descriptor needs root";
  for (const char* fault : {"tmpfile OUT 1", "link .Veltrix-* 1"}) {
    SCOPED_TRACE(fault);
    ScratchDir dir;
    fs::create_directory(dir / "OUT");
    const Tmpfs disk(dir / "OUT", 16 << 20);
    write_file(dir / "OUT/LETTER.TXT", letter());
    ASSERT_EQ(::chmod((dir / "OUT/LETTER.TXT").c_str(), 0640), 0);
    const Outcome scrambled = run_with_io_fault(dir.path(), {"-s", kPassword, "OUT/LETTER.TXT"}, fault);
    EXPECT_EQ(scrambled.status, 0) << scrambled.after_banner;
    EXPECT_EQ(entries_of(dir / "OUT"), (Names{"LETTER.SCR", "LETTER.TXT"}));
    struct stat published {};
    ASSERT_EQ(::stat((dir / "OUT/LETTER.SCR").c_str(), &published), 0);
    EXPECT_EQ(published.st_mode & 07777, 0640U);
    EXPECT_EQ(published.st_nlink, 1U);
    fs::remove(dir / "OUT/LETTER.TXT");
    const Outcome plain = run_with_io_fault(dir.path(), {"-u", kPassword, "OUT/LETTER"}, fault);
    EXPECT_EQ(plain.status, 0) << plain.after_banner;
    EXPECT_EQ(read_file(dir / "OUT/LETTER"), with_crlf(letter()));
    EXPECT_EQ(entries_of(dir / "OUT"), (Names{"LETTER", "LETTER.SCR"}));
    EXPECT_EQ(entries_of(dir.path()), Names{"OUT"});
  }
}

// The copy on the other file system fails to reach the disk: the run
// fails and the output's name is left as it was.
TEST(Publishing, ACopyThatCannotReachTheDiskFailsTheRun) {
  if (const std::string why = private_mounts(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  fs::create_directory(dir / "OUT");
  const Tmpfs disk(dir / "OUT", 16 << 20);
  write_file(dir / "OUT/LETTER.TXT", letter());
  // The work files are never flushed: the first flush is the copy's.
  const Outcome run = run_with_io_fault(dir.path(), {"-s", kPassword, "OUT/LETTER.TXT"}, "fsync * 1");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.after_banner, "\n\nERROR - Cannot write file - OUT/LETTER.SCR\n\n");
  EXPECT_EQ(entries_of(dir / "OUT"), Names{"LETTER.TXT"});
  EXPECT_EQ(entries_of(dir.path()), Names{"OUT"});
}

}  // namespace
}  // namespace veltrix::testing::faults
