// What a run keeps from other users and other processes: the password is
// gone from the argument list before any file is touched, and the copies
// of the text it works on are the owner's alone.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <fstream>
#include <iterator>

#include "program/faults/fault_support.h"

namespace veltrix::testing::faults {
namespace {

std::string command_line_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::perms permissions_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

TEST(Privacy, PasswordLeavesTheArgumentListBeforeTheRunWaitsForItsDirectory) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", letter());
  // Holding the directory's lock stops the run right after its checks.
  const int lock = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  Running run(dir.path(), {"-s", "86421357", "LETTER.TXT"});
  std::string seen;
  for (int tries = 0; tries < 500; ++tries) {  // until the checks are past
    seen = command_line_of(run.pid());
    if (seen.find("-s") != std::string::npos && seen.find("86421357") == std::string::npos) break;
    ::usleep(2000);
  }
  EXPECT_EQ(seen.find("86421357"), std::string::npos) << "the password is still in the argument list";
  EXPECT_NE(seen.find("LETTER.TXT"), std::string::npos);
  EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER.TXT"})) << "a file was touched before the lock";

  ::close(lock);
  Outcome outcome = run.wait();
  EXPECT_EQ(outcome.status, 0) << outcome.after_banner;
}

TEST(Privacy, WorkFilesAreTheOwnersAloneAndOutputsGetTheUsualMode) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", letter());
  fs::permissions(dir / "LETTER.TXT", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
  // An invalid operation word leaves its copy of the text behind.
  EXPECT_EQ(run_veltrix(dir.path(), {"-x", kPassword, "LETTER.TXT"}).status, 1);
  EXPECT_EQ(permissions_of(dir / "scwork"), fs::perms::owner_read | fs::perms::owner_write);

  // A new output gets the default mode; an existing one keeps its own.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(run_veltrix(dir.path(), {"-s", kPassword, "LETTER.TXT"}).status, 0);
  EXPECT_EQ(permissions_of(dir / "LETTER.SCR"), static_cast<fs::perms>(0666 & ~mask));
  fs::permissions(dir / "LETTER.SCR", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(run_veltrix(dir.path(), {"-s", kPassword, "LETTER.TXT"}).status, 0);
  EXPECT_EQ(permissions_of(dir / "LETTER.SCR"),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
}  // namespace veltrix::testing::faults
