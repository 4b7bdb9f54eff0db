// The filter's private directory where no process of its own can be had to
// remove it when the run ends: the run's own clean-up must remove it then.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "program/faults/fault_support.h"

namespace veltrix::testing::faults {
namespace {

// A user of this test alone when the tests run as root (whose processes no
// limit counts), so that no other test's processes count against its limit.
constexpr uid_t kUserAtItsLimit = 4545;

// Whether a file under `temporary`'s directories holds `size` bytes; the
// filter has then copied its input so far and waits for more.
bool holds(const fs::path& temporary, std::size_t size) {
  std::error_code ignored;
  for (const auto& directory : fs::directory_iterator(temporary, ignored))
    for (const auto& file : fs::directory_iterator(directory.path(), ignored))
      if (file.is_regular_file(ignored) && file.file_size(ignored) == size) return true;
  return false;
}

// With the user's processes at their limit the run cannot start the process
// that would remove its directory after it; an ending signal must still
// leave nothing under TMPDIR.
TEST(PrivateDirectory, AnEndingSignalRemovesItWithoutTheWatchingProcess) {
  ScratchDir dir, temporary;
  const std::optional<uid_t> user = ::geteuid() == 0 ? std::optional<uid_t>(kUserAtItsLimit) : std::nullopt;
  if (user) give(temporary.path(), *user);
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  Running run(dir.path(), {"-s", kPassword, "-"},
              {.environment = {"TMPDIR=" + temporary.path().string()},
               .user = user,
               .process_limit = 1,
               .standard_input = input[0]});
  ::close(input[0]);
  const std::string text = letter();  // less than a pipe holds: the write never waits
  ASSERT_EQ(::write(input[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeLimit;
  while (!run.ended() && !holds(temporary.path(), text.size()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(holds(temporary.path(), text.size())) << "the filter's copy of its input never appeared";
  ::kill(run.pid(), SIGTERM);
  const Outcome outcome = run.wait();
  ::close(input[1]);
  EXPECT_EQ(outcome.status, 128 + SIGTERM);
  EXPECT_EQ(temporary.entries(), Names{});
}

}  // namespace
}  // namespace veltrix::testing::faults
