// Files the run cannot use: a current directory it cannot write in or
// cannot read, an input that is a directory or cannot be read. Nothing of
// the user's changes and nothing of the run's stays behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>

#include "program/faults/fault_support.h"

namespace veltrix::testing::faults {
namespace {

// The directory is made unwritable by a read-only tmpfs where mounts are
// possible; otherwise by its permissions, which do not stop root.
TEST(AccessFault, UnwritableCurrentDirectory) {
  std::string scrambled;
  {
    ScratchDir source;
    write_file(source / "LETTER.TXT", letter());
    ASSERT_EQ(run_veltrix(source.path(), {"-s", kPassword, "LETTER.TXT"}).status, 0);
    scrambled = read_file(source / "LETTER.SCR");
  }
  ScratchDir dir;
  std::optional<Tmpfs> disk;
  if (private_mounts().empty()) disk.emplace(dir.path(), 1 << 20);
  write_file(dir / "LETTER.TXT", letter());
  write_file(dir / "LETTER.SCR", scrambled);
  if (disk) {
    disk->make_read_only();
  } else {
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(dir.path().c_str(), W_OK) == 0)
      GTEST_SKIP() << "permissions do not bite (running as root) and no tmpfs can be mounted";
  }
  struct Case {
    std::string op, message;
  };
  for (const Case& c : {Case{"-s", "\n\nERROR - Cannot write file - scwork\n\n"},
                        Case{"-u", "\n\nERROR - Cannot write file - scwork.SCR\n\n"}}) {
    SCOPED_TRACE(c.op);
    Outcome run = run_veltrix(dir.path(), {c.op, kPassword, "LETTER.TXT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, c.message);
    EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER.SCR", "LETTER.TXT"}));
  }
  EXPECT_EQ(read_file(dir / "LETTER.SCR"), scrambled);
  EXPECT_EQ(read_file(dir / "LETTER.TXT"), letter());
}

// A directory the user may write in but not read cannot be opened, so it
// cannot be locked: the run refuses right after its checks.
TEST(AccessFault, WriteOnlyCurrentDirectory) {
  ScratchDir root;
  const fs::path dir = root / "drop";
  fs::create_directory(dir);
  write_file(dir / "LETTER.TXT", letter());
  write_file(dir / "LETTER.SCR", "an earlier scrambled letter\r\n");
  const uid_t user = run_user();
  for (const fs::path& path : {dir, dir / "LETTER.TXT", dir / "LETTER.SCR"}) give(path, user);
  fs::permissions(dir, fs::perms::owner_write | fs::perms::owner_exec);
  const std::optional<uid_t> as = user == ::geteuid() ? std::nullopt : std::optional<uid_t>(user);
  for (const std::string op : {"-s", "-u"}) {
    SCOPED_TRACE(op);
    const Outcome run = Running(dir, {op, kPassword, "LETTER.TXT"}, {.user = as}).wait();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, title_text() + "\nERROR - Cannot lock the current directory.\n\n");
  }
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_EQ(entries_of(dir), (Names{"LETTER.SCR", "LETTER.TXT"}));
  EXPECT_EQ(read_file(dir / "LETTER.TXT"), letter());
}

// A directory holds no text: as an input, however it is named, it is a
// missing input, with the same messages. Work files of an earlier run go
// as always, and nothing in the directory changes.
TEST(AccessFault, InputIsADirectory) {
  const std::string no_work_file = "ERROR - Cannot open workfile.\n\n";
  const std::string no_input = "\n\nERROR - Cannot open input file.\n\n";
  struct Case {
    std::string op, name, message;
  };
  const Case cases[] = {
      {"-s", "D.TXT", no_work_file},  {"-u", "D.TXT", no_input},  // reads D.SCR
      {"-u", "D", no_input},          {"-s", "D.SCR", no_work_file},
      {"-s", "D.TXT/", no_work_file}, {"-s", "LINK.TXT", no_work_file},
      {"-u", "LINK", no_input},       {"-s", ".", no_work_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + " " + c.name);
    ScratchDir dir;
    for (const char* directory : {"D.TXT", "D.SCR"}) {
      fs::create_directory(dir / directory);
      write_file(dir / directory / "inside", "kept");
    }
    fs::create_directory_symlink("D.TXT", dir / "LINK.TXT");
    fs::create_directory_symlink("D.SCR", dir / "LINK.SCR");
    write_file(dir / "scwork", letter());
    write_file(dir / "scwork.SCR", "left by an earlier run");
    Outcome run = run_veltrix(dir.path(), {c.op, kPassword, c.name});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, title_text() + banner_text() + c.message);
    EXPECT_EQ(entries_of(dir.path()), (Names{"D.SCR", "D.TXT", "LINK.SCR", "LINK.TXT"}));
    for (const char* directory : {"D.TXT", "D.SCR"}) {
      EXPECT_EQ(entries_of(dir / directory), Names{"inside"});
      EXPECT_EQ(read_file(dir / directory / "inside"), "kept");
    }
  }
}

// Unreadable by permission, as an ordinary user (root ignores
// permissions), and by an I/O error on read, which stops root as well:
// reading a process's own memory at address 0 fails with EIO.
TEST(AccessFault, InputCannotBeRead) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", letter());
  fs::permissions(dir / "LETTER.TXT", fs::perms::none);
  const uid_t user = run_user();
  give(dir.path(), user);
  const Outcome unreadable = Running(dir.path(), {"-s", kPassword, "LETTER.TXT"},
                                     {.user = user == ::geteuid() ? std::nullopt : std::optional<uid_t>(user)})
                                 .wait();
  EXPECT_EQ(unreadable.status, 1);
  // The copy in cannot open its source, so no work file comes to be.
  EXPECT_EQ(unreadable.after_banner, "ERROR - Cannot open workfile.\n\n");
  EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER.TXT"}));

  // The run is not dumpable, so its own /proc/self/mem is root's alone.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to open the run's own /proc/self/mem";
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem for a read that fails";
  const Outcome run = run_veltrix(dir.path(), {"-s", kPassword, "/proc/self/mem"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.after_banner, "\n\nERROR - Cannot read file - /proc/self/mem\n\n");
  EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER.TXT"}));
}

}  // namespace
}  // namespace veltrix::testing::faults
