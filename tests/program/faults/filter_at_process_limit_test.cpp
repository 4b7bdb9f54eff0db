// The filter where the user's processes are at their limit: no thread can
// be had for its passes, so it runs them in one thread, with the same
// result, and an ending signal still leaves nothing under TMPDIR.
#include <veltrix/veltrix.h>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "program/faults/fault_support.h"

namespace veltrix::testing::faults {
namespace {

// A user of this test alone when the tests run as root (whose processes no
// limit counts), so that no other test's processes count against its limit.
constexpr uid_t kUserAtItsLimit = 4545;

// Whether the process has read `size` bytes or more (the kernel's count).
bool has_read(pid_t pid, std::size_t size) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string line; std::getline(io, line);)
    if (line.starts_with("rchar: ")) return std::stoull(line.substr(7)) >= size;
  return false;
}

struct AtItsLimit {
  ScratchDir dir, temporary;
  std::optional<uid_t> user = ::geteuid() == 0 ? std::optional<uid_t>(kUserAtItsLimit) : std::nullopt;
  int input[2] = {-1, -1};
  std::optional<Running> run;

  AtItsLimit() {
    if (user) give(temporary.path(), *user);
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // A sanitized build's leak check at the end of the run needs a thread
    // of its own, which this limit denies.
    run.emplace(dir.path(), std::vector<std::string>{"-s", kPassword, "-"},
                RunOptions{.environment = {"TMPDIR=" + temporary.path().string(), "ASAN_OPTIONS=detect_leaks=0"},
                           .user = user,
                           .process_limit = 1,
                           .standard_input = input[0]});
    ::close(input[0]);
  }
  ~AtItsLimit() {
    if (input[1] >= 0) ::close(input[1]);
  }
  AtItsLimit(const AtItsLimit&) = delete;
  AtItsLimit& operator=(const AtItsLimit&) = delete;

  void write(const std::string& text) const {
    if (::write(input[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("write to the filter");
  }
};

TEST(FilterAtProcessLimit, RunsItsPassesInOneThreadAlike) {
  AtItsLimit limited;
  const std::string text = letter();  // less than a pipe holds: the write never waits
  limited.write(text);
  ::close(limited.input[1]);
  limited.input[1] = -1;
  const Outcome outcome = limited.run->wait();
  ASSERT_EQ(outcome.status, 0);
  const Unscrambled back = unscramble(outcome.output, kPassword);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back.text == with_crlf(text));
  EXPECT_EQ(limited.temporary.entries(), Names{});
}

TEST(FilterAtProcessLimit, AnEndingSignalLeavesNothingUnderTmpdir) {
  AtItsLimit limited;
  const std::string text = letter();
  limited.write(text);
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeLimit;
  while (!limited.run->ended() && !has_read(limited.run->pid(), text.size()) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(has_read(limited.run->pid(), text.size())) << "the filter never read its input";
  ::kill(limited.run->pid(), SIGTERM);
  const Outcome outcome = limited.run->wait();
  EXPECT_EQ(outcome.status, 128 + SIGTERM);
  EXPECT_EQ(limited.temporary.entries(), Names{});
}

}  // namespace
}  // namespace veltrix::testing::faults
