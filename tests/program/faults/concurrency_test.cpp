// Sixteen runs at once, in one directory and in sixteen: the work files
// have fixed names, so runs in one directory must take turns (the lock on
// the directory); every result has to be right either way. A run that has
// to wait says so on a terminal.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "program/faults/fault_support.h"

namespace veltrix::testing::faults {
namespace {

constexpr int kRuns = 16;

// Texts of different lengths and contents, large enough (about 100 kB)
// that runs started together overlap.
std::string text_of(int k) {
  std::string text;
  while (text.size() < 100'000 + 997u * k) text += "Run " + std::to_string(k) + ": " + letter();
  return text;
}

std::string name_of(int k) { return "LETTER" + std::to_string(k); }
std::string password_of(int k) { return std::to_string(10'000'000 + 1'234'567 * k); }

// Starts one run per directory entry at once and waits for all; every run
// must succeed without a word after its last banner.
void run_all(const std::vector<fs::path>& directories, const std::string& op) {
  std::vector<std::unique_ptr<Running>> runs;
  for (int k = 0; k < kRuns; ++k)
    runs.push_back(std::make_unique<Running>(directories[k], std::vector<std::string>{op, password_of(k), name_of(k) + ".TXT"}));
  for (int k = 0; k < kRuns; ++k) {
    Outcome outcome = runs[k]->wait();
    EXPECT_EQ(outcome.status, 0) << op << " run " << k << ": " << outcome.after_banner;
    EXPECT_EQ(outcome.after_banner, "") << op << " run " << k;
  }
}

void expect_round_trips(const std::vector<fs::path>& directories) {
  for (int k = 0; k < kRuns; ++k) {
    EXPECT_TRUE(read_file(directories[k] / name_of(k)) == with_crlf(text_of(k))) << "run " << k;
    EXPECT_EQ(read_file(directories[k] / (name_of(k) + ".TXT")), text_of(k));
  }
}

TEST(Concurrency, SixteenRunsInOneDirectory) {
  ScratchDir dir;
  for (int k = 0; k < kRuns; ++k) write_file(dir / (name_of(k) + ".TXT"), text_of(k));
  const std::vector<fs::path> same(kRuns, dir.path());
  run_all(same, "-s");
  run_all(same, "-u");
  expect_round_trips(same);
  Names expected;
  for (int k = 0; k < kRuns; ++k)
    for (const char* suffix : {"", ".SCR", ".TXT"}) expected.push_back(name_of(k) + suffix);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries_of(dir.path()), expected);
}

TEST(Concurrency, SixteenRunsInSixteenDirectories) {
  std::vector<std::unique_ptr<ScratchDir>> dirs;
  std::vector<fs::path> paths;
  for (int k = 0; k < kRuns; ++k) {
    dirs.push_back(std::make_unique<ScratchDir>());
    paths.push_back(dirs.back()->path());
    write_file(paths.back() / (name_of(k) + ".TXT"), text_of(k));
  }
  run_all(paths, "-s");
  run_all(paths, "-u");
  expect_round_trips(paths);
  for (int k = 0; k < kRuns; ++k)
    EXPECT_EQ(entries_of(paths[k]), (Names{name_of(k), name_of(k) + ".SCR", name_of(k) + ".TXT"})) << "run " << k;
}

// Whether /proc/locks shows a process waiting for a lock on the file with
// inode `inode`.
bool someone_waits_for_lock_on(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string file = std::string(":").append(std::to_string(inode)).append(" ");
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(file) != std::string::npos) return true;
  return false;
}

// Another process holds the directory's lock until the run waits for it.
// On a terminal the run says that it waits, on one line under the title;
// on a pipe it waits without a word. Either way it then completes.
TEST(Concurrency, WaitingRunSaysSoOnATerminal) {
  const std::string waiting = "Waiting for another run in this directory to end.\n";
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "on a pipe");
    ScratchDir dir;
    write_file(dir / "LETTER.TXT", letter());
    const int lock = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    struct stat directory;
    ASSERT_EQ(::fstat(lock, &directory), 0);
    const std::vector<std::string> args = {"-s", kPassword, "LETTER.TXT"};
    std::future<Outcome> run = std::async(std::launch::async, [&] {
      return terminal ? run_veltrix_on_terminal(dir.path(), args) : run_veltrix(dir.path(), args);
    });
    bool waits = false;
    for (int tries = 0; tries < 5000 && !waits; ++tries) {
      waits = someone_waits_for_lock_on(directory.st_ino);
      if (!waits) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(waits) << "the run never waited for the lock";
    ::close(lock);
    const Outcome outcome = run.get();
    EXPECT_EQ(outcome.status, 0) << outcome.after_banner;
    if (terminal)
      EXPECT_NE(outcome.output.find(title_text() + waiting), std::string::npos) << outcome.output;
    else
      EXPECT_EQ(outcome.output.find(waiting), std::string::npos);
    EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER.SCR", "LETTER.TXT"}));
  }
}

}  // namespace
}  // namespace veltrix::testing::faults
