// Sixteen runs at once, in one directory and in sixteen: the work files
// have fixed names, so runs in one directory must take turns (the lock on
// the directory); every result has to be right either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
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

}  // namespace
}  // namespace veltrix::testing::faults
