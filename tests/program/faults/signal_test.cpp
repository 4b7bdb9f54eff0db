// SIGINT, SIGTERM and SIGHUP while a long run is busy: the run deletes
// every work file and temporary and ends by the signal; the user's files
// are as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "program/faults/fault_support.h"

namespace veltrix::testing::faults {
namespace {

using namespace std::chrono_literals;

const std::string kOldScrambled = "an earlier scrambled letter\r\n";
const std::string kOldPlain = "an earlier plain letter\r\n";

// About 3 MB, so each stage takes a few milliseconds at least.
const std::string& long_text() {
  static const std::string text = [] {
    std::string t;
    for (int n = 0; t.size() < 3'000'000; ++n) t += letter() + "Letter " + std::to_string(n) + ".\n";
    return t;
  }();
  return text;
}

const std::string& long_scrambled() {
  static const std::string scrambled = [] {
    ScratchDir dir;
    write_file(dir / "LONG.TXT", long_text());
    EXPECT_EQ(run_veltrix(dir.path(), {"-s", kPassword, "LONG.TXT"}).status, 0);
    return read_file(dir / "LONG.SCR");
  }();
  return scrambled;
}

// The final copy writes ".Veltrix-" and a random suffix.
const std::string kFinalCopy = ".Veltrix-";

bool present(const fs::path& directory, const std::string& name) {
  if (name != kFinalCopy) return fs::exists(directory / name);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error))
    if (entry.path().filename().string().starts_with(kFinalCopy)) return true;
  return false;
}

// Where the signal goes: when file `name` appears for the `nth` time.
struct Point {
  std::string name;
  int nth;
  int signal_number;
};

// Starts the run, waits for the point and signals it. False when the run
// ended before the point was seen.
bool interrupt_at(Running& run, const fs::path& directory, const Point& point) {
  int seen = 0;
  bool was_present = false;
  while (!run.ended()) {
    const bool now_present = present(directory, point.name);
    if (now_present && !was_present && ++seen == point.nth) {
      ::kill(run.pid(), point.signal_number);
      return true;
    }
    was_present = now_present;
    std::this_thread::sleep_for(50us);
  }
  return false;
}

std::string describe(const Point& p) {
  return p.name + " #" + std::to_string(p.nth) + " signal " + std::to_string(p.signal_number);
}

// The final copy is short; a run that got past a point before it was seen
// is tried again.
constexpr int kAttempts = 5;

TEST(Signal, DuringAScramble) {
  const Point points[] = {
      {"scwork", 1, SIGINT},      // the copy in
      {"ps1.scr", 1, SIGTERM},    // pass 0, substitution
      {"ps3.scr", 1, SIGINT},     // pass 0, transposition
      {"scwork.SCR", 2, SIGTERM}, // pass 1, envelope
      {"ps2.scr", 3, SIGHUP},     // pass 2, assembly
      {kFinalCopy, 1, SIGINT},   // the final copy
      {kFinalCopy, 1, SIGTERM},
  };
  for (const Point& point : points) {
    SCOPED_TRACE(describe(point));
    bool caught = false;
    for (int attempt = 0; attempt < kAttempts && !caught; ++attempt) {
      ScratchDir dir;
      write_file(dir / "LONG.TXT", long_text());
      write_file(dir / "LONG.SCR", kOldScrambled);
      Running run(dir.path(), {"-s", kPassword, "LONG.TXT"});
      caught = interrupt_at(run, dir.path(), point);
      Outcome outcome = run.wait();
      if (outcome.status == 0) {
        caught = false;  // finished before the signal arrived
        continue;
      }
      EXPECT_EQ(outcome.status, 128 + point.signal_number) << outcome.after_banner;
      EXPECT_EQ(entries_of(dir.path()), (Names{"LONG.SCR", "LONG.TXT"}));
      EXPECT_EQ(read_file(dir / "LONG.TXT"), long_text());
      // Unless the signal came after the rename: then the output is whole.
      const std::string output = read_file(dir / "LONG.SCR");
      if (output != kOldScrambled) {
        EXPECT_EQ(output.size(), long_scrambled().size());
      }
    }
    EXPECT_TRUE(caught) << "the run always got past the point first";
  }
}

TEST(Signal, DuringAnUnscramble) {
  const Point points[] = {
      {"scwork.SCR", 1, SIGTERM}, // the copy in
      {"psx.usr", 1, SIGINT},     // pass 0, decoys out
      {"ps1.usr", 2, SIGTERM},    // pass 1, transposition
      {"scwork", 3, SIGINT},      // pass 2, substitution
      {kFinalCopy, 1, SIGTERM},  // the final copy
  };
  for (const Point& point : points) {
    SCOPED_TRACE(describe(point));
    bool caught = false;
    for (int attempt = 0; attempt < kAttempts && !caught; ++attempt) {
      ScratchDir dir;
      write_file(dir / "LONG.SCR", long_scrambled());
      write_file(dir / "LONG", kOldPlain);
      Running run(dir.path(), {"-u", kPassword, "LONG"});
      caught = interrupt_at(run, dir.path(), point);
      Outcome outcome = run.wait();
      if (outcome.status == 0) {
        caught = false;
        continue;
      }
      EXPECT_EQ(outcome.status, 128 + point.signal_number) << outcome.after_banner;
      EXPECT_EQ(entries_of(dir.path()), (Names{"LONG", "LONG.SCR"}));
      EXPECT_EQ(read_file(dir / "LONG.SCR"), long_scrambled());
      const std::string output = read_file(dir / "LONG");
      if (output != kOldPlain) {
        EXPECT_EQ(output, with_crlf(long_text()));
      }
    }
    EXPECT_TRUE(caught) << "the run always got past the point first";
  }
}

}  // namespace
}  // namespace veltrix::testing::faults
