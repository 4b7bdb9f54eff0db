// Signals while a long run is busy. Every catchable signal whose default
// ends the process makes the run delete every work file and temporary and
// end by that signal, without a core; the user's files are as they were.
// SIGPIPE ends nothing, and a screen that is closed or gone costs only the
// screen text. SIGKILL leaves only owner-only files, which the next run
// removes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "program/faults/fault_support.h"

namespace veltrix::testing::faults {
namespace {

using namespace std::chrono_literals;

const std::string kOldScrambled = "an earlier scrambled letter\r\n";
const std::string kOldPlain = "an earlier plain letter\r\n";

// About 3 MB, so each stage takes a few milliseconds at least. Compared
// with EXPECT_TRUE: a failing EXPECT_EQ would diff them line by line.
const std::string& long_text() {
  static const std::string text = [] {
    std::string t;
    for (int n = 0; t.size() < 3'000'000; ++n) t += letter() + "Letter " + std::to_string(n) + ".\n";
    return t;
  }();
  return text;
}

const std::string& long_scrambled() {
  static const std::string scrambled = scrambled_form(long_text());
  return scrambled;
}

// Where the signal goes: when file `name` appears for the `nth` time.
struct Point {
  std::string name;
  int nth;
  int signal_number;
};

// The "Max core file size" line of /proc/PID/limits.
std::string core_limit_of(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);)
    if (line.starts_with("Max core file size")) return line;
  return "";
}

// Waits until file `name` appears in `directory` for the `nth` time; false
// when the run ended first.
bool reached(const Running& run, const fs::path& directory, const std::string& name, int nth) {
  int seen = 0;
  bool was_present = false;
  while (!run.ended()) {
    const bool now_present = fs::exists(directory / name);
    if (now_present && !was_present && ++seen == nth) return true;
    was_present = now_present;
    std::this_thread::sleep_for(50us);
  }
  return false;
}

// Waits for the point and signals the run. What the run's core size limit
// was just before, or nothing when the run ended before the point was seen.
std::optional<std::string> interrupt_at(Running& run, const fs::path& directory, const Point& point) {
  if (!reached(run, directory, point.name, point.nth)) return std::nullopt;
  std::string core_limit = core_limit_of(run.pid());
  ::kill(run.pid(), point.signal_number);
  return core_limit;
}

std::string describe(const Point& p) {
  return p.name + " #" + std::to_string(p.nth) + " signal " + std::to_string(p.signal_number);
}

void expect_no_core(const std::string& core_limit) {
  std::istringstream words(core_limit.substr(std::string("Max core file size").size()));
  std::string soft, hard;
  words >> soft >> hard;
  EXPECT_EQ(soft, "0") << core_limit;
  EXPECT_EQ(hard, "0") << core_limit;
}

// A run that got past a point before it was seen is tried again.
constexpr int kAttempts = 5;

struct Direction {
  std::string op, input, input_text, output, old_output, whole_output;
};

Direction scrambling() { return {"-s", "LONG.TXT", long_text(), "LONG.SCR", kOldScrambled, ""}; }
Direction unscrambling() { return {"-u", "LONG.SCR", long_scrambled(), "LONG", kOldPlain, with_crlf(long_text())}; }

// Runs `d` with the signal at `point`, with the core size limit raised so
// that only the run's own setting can keep a core away.
void signal_at(const Direction& d, const Point& point) {
  SCOPED_TRACE(d.op + " " + describe(point));
  bool caught = false;
  for (int attempt = 0; attempt < kAttempts && !caught; ++attempt) {
    ScratchDir dir;
    write_file(dir / d.input, d.input_text);
    write_file(dir / d.output, d.old_output);
    Running run(dir.path(), {d.op, kPassword, "LONG.TXT"}, {.core_dumps = true});
    const std::optional<std::string> core_limit = interrupt_at(run, dir.path(), point);
    const Outcome outcome = run.wait();
    caught = core_limit.has_value();
    if (!caught) continue;
    expect_no_core(*core_limit);
    EXPECT_EQ(entries_of(dir.path()), (Names{d.output, d.input})) << "work files or a core left";
    EXPECT_TRUE(read_file(dir / d.input) == d.input_text);
    const std::string output = read_file(dir / d.output);
    if (point.signal_number == SIGPIPE) {
      EXPECT_EQ(outcome.status, 0) << outcome.after_banner;
      EXPECT_NE(output, d.old_output);
    } else if (outcome.status == 0) {
      caught = false;  // finished before the signal arrived
      continue;
    } else {
      EXPECT_EQ(outcome.status, 128 + point.signal_number) << outcome.after_banner;
      EXPECT_TRUE(run.ended_by_signal()) << "an exit status in its place tells the parent nothing was signalled";
    }
    // Unless the signal came after the rename: then the output is whole.
    if (output != d.old_output) {
      if (d.whole_output.empty()) EXPECT_EQ(output.size(), long_scrambled().size());
      else EXPECT_TRUE(output == d.whole_output);
    }
  }
  EXPECT_TRUE(caught) << "the run always got past the point first";
}

TEST(Signal, DuringAScramble) {
  const Point points[] = {
      {"scwork", 1, SIGINT},       // the copy in
      {"ps1.scr", 1, SIGTERM},     // pass 0, substitution
      {"ps2.scr", 1, SIGQUIT},     // pass 0, assembly
      {"ps3.scr", 1, SIGUSR1},     // pass 0, transposition
      {"ps1.scr", 2, SIGPIPE},     // pass 1: ends nothing
      {"scwork.SCR", 2, SIGALRM},  // pass 1, envelope
      {"ps2.scr", 2, SIGUSR2},     // pass 1, assembly
      {"ps1.scr", 3, SIGVTALRM},   // pass 2, substitution
      {"ps2.scr", 3, SIGHUP},      // pass 2, assembly
      {"ps3.scr", 3, SIGPROF},     // pass 2, transposition
      {"scwork.SCR", 3, SIGXCPU},  // pass 2, envelope
  };
  for (const Point& point : points) signal_at(scrambling(), point);
}

TEST(Signal, DuringAnUnscramble) {
  const Point points[] = {
      {"scwork.SCR", 1, SIGTERM},  // the copy in
      {"psx.usr", 1, SIGQUIT},     // pass 0, decoys out
      {"ps0.usr", 1, SIGUSR1},     // pass 0, closing marker
      {"ps1.usr", 1, SIGPIPE},     // pass 0: ends nothing
      {"ps1.usr", 2, SIGALRM},     // pass 1, transposition
      {"ps2.usr", 2, SIGXCPU},     // pass 1, assembly
      {"scwork", 3, SIGINT},       // pass 2, substitution
  };
  for (const Point& point : points) signal_at(unscrambling(), point);
}

// The other signals that end a process, each at several points of both
// directions: faults of the process itself (as a crash would send them),
// the signals of I/O and power, and the real-time ones.
TEST(Signal, EveryOtherEndingSignalCleansUpAsWell) {
  const int signals[] = {SIGABRT, SIGSEGV, SIGBUS,    SIGFPE,   SIGILL,       SIGTRAP, SIGSYS,
                         SIGIO,   SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMIN + 7, SIGRTMAX};
  const std::pair<const char*, int> scramble_points[] = {
      {"scwork", 1}, {"ps2.scr", 1}, {"scwork.SCR", 2}, {"ps3.scr", 3}};
  const std::pair<const char*, int> unscramble_points[] = {{"psx.usr", 1}, {"ps1.usr", 2}, {"scwork", 3}};
  for (std::size_t k = 0; k < std::size(signals); ++k) {
    for (std::size_t offset : {0u, 2u}) {
      const auto& [name, nth] = scramble_points[(k + offset) % std::size(scramble_points)];
      signal_at(scrambling(), {name, nth, signals[k]});
    }
    const auto& [name, nth] = unscramble_points[k % std::size(unscramble_points)];
    signal_at(unscrambling(), {name, nth, signals[k]});
  }
}

// Whether the process has read from its standard input, a file: where it
// stands in it, or that it has closed it. (The kernel's count of all it
// read would take in the loading of its libraries.)
bool has_read_input(pid_t pid) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/0");
  if (!info) return true;
  for (std::string line; std::getline(info, line);)
    if (line.starts_with("pos:")) return std::stoull(line.substr(4)) > 0;
  return false;
}

// The filter ended at any moment, even by SIGKILL, which no process can
// catch: once its standard output has ended, nothing of it is left in the
// temporary directory, and nothing in the current one.
TEST(Signal, AFilterEndedAnyHowLeavesNothing) {
  using namespace std::chrono_literals;
  const int signals[] = {SIGKILL, SIGTERM, SIGKILL, SIGSEGV, SIGKILL, SIGRTMIN, SIGKILL, SIGABRT};
  const std::chrono::microseconds delays[] = {0us, 300us, 1ms, 3ms, 10ms, 30ms, 60ms, 100ms};
  int ended = 0;
  for (const Direction& d : {scrambling(), unscrambling()}) {
    ScratchDir dir;
    write_file(dir / d.input, d.input_text);
    for (std::size_t k = 0; k < std::size(delays); ++k) {
      const int signal_number = signals[k % std::size(signals)];
      SCOPED_TRACE(d.op + " signal " + std::to_string(signal_number) + " after " + std::to_string(delays[k].count()) +
                   " us");
      ScratchDir temporary;
      const int input = ::open((dir / d.input).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(input, 0);
      Running run(dir.path(), {d.op, kPassword, "-"},
                  {.environment = {"TMPDIR=" + temporary.path().string()}, .standard_input = input});
      ::close(input);
      // From the moment the filter reads its input.
      while (!run.ended() && !has_read_input(run.pid())) std::this_thread::sleep_for(50us);
      std::this_thread::sleep_for(delays[k]);
      ::kill(run.pid(), signal_number);
      const Outcome outcome = run.wait();
      if (outcome.status == 0) continue;  // done before the signal came
      ++ended;
      EXPECT_EQ(outcome.status, 128 + signal_number);
      EXPECT_TRUE(run.ended_by_signal());
      EXPECT_EQ(entries_of(temporary.path()), Names{});
      EXPECT_EQ(entries_of(dir.path()), Names{d.input});
    }
  }
  EXPECT_GT(ended, 0) << "every run ended before its signal";
}

// As after `Veltrix ... >&-` and `Veltrix ... | head -c 10`: the screen
// text goes nowhere, and the files come out whole.
TEST(Signal, ClosedOrVanishedScreenCostsOnlyTheScreenText) {
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "standard output closed" : "standard output a pipe nobody reads");
    ScratchDir dir;
    write_file(dir / "LONG.TXT", long_text());
    for (const std::string op : {"-s", "-u"}) {
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      ::close(fds[0]);
      Running run(dir.path(), {op, kPassword, "LONG.TXT"}, {.standard_output = closed ? RunOptions::kClosed : fds[1]});
      ::close(fds[1]);
      EXPECT_EQ(run.wait().status, 0) << op;
    }
    EXPECT_EQ(read_file(dir / "LONG.SCR").size(), long_scrambled().size());
    EXPECT_TRUE(read_file(dir / "LONG") == with_crlf(long_text()));
    EXPECT_EQ(entries_of(dir.path()), (Names{"LONG", "LONG.SCR", "LONG.TXT"}));
  }
}

// Where the output's file system makes no nameless files, the copy beside
// the output has a name of the run's making until its rename: a signal
// then removes that name too.
TEST(Signal, AnEndingSignalRemovesTheNamedCopyBesideTheOutput) {
  if (const std::string why = private_mounts(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  fs::create_directory(dir / "OUT");
  const Tmpfs disk(dir / "OUT", 64 << 20);
  write_file(dir / "OUT/LONG.SCR", long_scrambled());
  auto holds_named_copy = [&dir] {
    for (const std::string& name : entries_of(dir / "OUT"))
      if (name.starts_with(".Veltrix-")) return true;
    return false;
  };
  bool caught = false;
  for (int attempt = 0; attempt < kAttempts && !caught; ++attempt) {
    fs::remove(dir / "OUT/LONG");
    Running run(dir.path(), {"-u", kPassword, "OUT/LONG"}, {.environment = io_fault_environment("tmpfile OUT 1")});
    while (!run.ended() && !holds_named_copy()) std::this_thread::sleep_for(50us);
    stop(run);
    if (run.ended() || !holds_named_copy()) {
      ::kill(run.pid(), SIGCONT);
      run.wait();
      continue;
    }
    caught = true;
    ::kill(run.pid(), SIGTERM);
    ::kill(run.pid(), SIGCONT);
    const Outcome outcome = run.wait();
    EXPECT_EQ(outcome.status, 128 + SIGTERM) << outcome.after_banner;
    const Names out = entries_of(dir / "OUT");
    EXPECT_TRUE(out == Names{"LONG.SCR"} || out == (Names{"LONG", "LONG.SCR"})) << ::testing::PrintToString(out);
    EXPECT_EQ(entries_of(dir.path()), Names{"OUT"});
  }
  EXPECT_TRUE(caught) << "the run never showed its named copy";
}

// A kill cannot be caught. Whatever it leaves is the owner's alone and no
// name in the output's directory; the next run removes it and completes.
// The output goes to another file system where one can be mounted, so the
// last kill lands in its copy there, while that copy has no name yet.
// Only in the instant between the copy's naming and its rename over the
// output would a kill leave its temporary name: a run stopped there is let
// go on, and the point is tried again.
TEST(Signal, KillLeavesOnlyOwnerOnlyFilesThatTheNextRunRemoves) {
  ScratchDir dir;
  fs::create_directory(dir / "OUT");
  std::optional<Tmpfs> disk;
  if (private_mounts().empty()) disk.emplace(dir / "OUT", 64 << 20);
  write_file(dir / "OUT/LONG.SCR", long_scrambled());
  struct KillPoint {
    std::string what;
    std::function<bool(const Running&)> reached;
  };
  std::vector<KillPoint> points;
  for (const Point& at : {Point{"ps1.usr", 2, SIGKILL}, Point{"ps2.usr", 3, SIGKILL}, Point{"scwork", 3, SIGKILL}})
    points.push_back(
        {describe(at), [&dir, at](const Running& run) { return reached(run, dir.path(), at.name, at.nth); }});
  if (disk)
    points.push_back({"the nameless copy beside the output", [&dir](const Running& run) {
                        while (!run.ended() && !holds_nameless_file_in(run.pid(), dir / "OUT"))
                          std::this_thread::sleep_for(50us);
                        return !run.ended();
                      }});
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.what);
    bool killed = false;
    for (int attempt = 0; attempt < kAttempts && !killed; ++attempt) {
      fs::remove(dir / "OUT/LONG");
      Running run(dir.path(), {"-u", kPassword, "OUT/LONG"});
      if (!point.reached(run)) {
        run.wait();
        continue;
      }
      stop(run);
      const Names out_when_stopped = entries_of(dir / "OUT");
      if (out_when_stopped != Names{"LONG.SCR"} && out_when_stopped != Names{"LONG", "LONG.SCR"}) {
        ::kill(run.pid(), SIGCONT);  // in the instant before the rename
        run.wait();
        continue;
      }
      ::kill(run.pid(), SIGKILL);
      if (run.wait().status != 128 + SIGKILL) continue;
      killed = true;
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().filename() == "OUT") continue;
        EXPECT_EQ(entry.symlink_status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << entry.path().filename();
      }
      EXPECT_EQ(entries_of(dir / "OUT"), out_when_stopped);

      const Outcome next = run_veltrix(dir.path(), {"-u", kPassword, "OUT/LONG"});
      EXPECT_EQ(next.status, 0) << next.after_banner;
      EXPECT_EQ(entries_of(dir.path()), (Names{"OUT"}));
      EXPECT_EQ(entries_of(dir / "OUT"), (Names{"LONG", "LONG.SCR"}));
      EXPECT_TRUE(read_file(dir / "OUT/LONG") == with_crlf(long_text()));
    }
    EXPECT_TRUE(killed) << "the run always got past the point first";
  }
}

// What the run left in `directory`, but for what ThreadSanitizer's
// runtime makes there for itself.
Names left_by_run_in(const fs::path& directory) {
  Names left = entries_of(directory);
  std::erase_if(left, [](const std::string& name) { return name.starts_with("tsan.rodata."); });
  return left;
}

// The filter names no file at all: killed while it holds its result in
// its temporary file, or at any other moment, it leaves nothing in
// TMPDIR or in the current directory.
TEST(Signal, AKilledFilterLeavesNothingAnywhere) {
  ScratchDir dir, temporary, input;
  const fs::path text = input / "LONG.TXT";
  write_file(text, long_text() + long_text() + long_text());
  enum class When { kAtOnce, kOnceItReads, kWhileItHoldsItsResult };
  int while_holding = 0;
  for (const When when : {When::kAtOnce, When::kOnceItReads, When::kWhileItHoldsItsResult}) {
    SCOPED_TRACE("kill point " + std::to_string(static_cast<int>(when)));
    const int in = ::open(text.c_str(), O_RDONLY | O_CLOEXEC);
    // Into a file, so that the run never waits for the test to read it.
    const int out = ::open((input / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    Running run(dir.path(), {"-s", kPassword, "-"},
                {.environment = {"TMPDIR=" + temporary.path().string()}, .standard_output = out, .standard_input = in});
    ::close(in);
    ::close(out);
    if (when == When::kOnceItReads) {
      while (!run.ended() && !has_read_input(run.pid())) std::this_thread::sleep_for(50us);
    } else if (when == When::kWhileItHoldsItsResult) {
      while (!run.ended() && !holds_nameless_file_in(run.pid(), temporary.path())) std::this_thread::sleep_for(50us);
      if (!run.ended()) ++while_holding;
    }
    ::kill(run.pid(), SIGKILL);
    run.wait();
    EXPECT_EQ(left_by_run_in(temporary.path()), Names{});
    EXPECT_EQ(entries_of(dir.path()), Names{});
  }
  EXPECT_EQ(while_holding, 1) << "the run ended before its result went to the temporary file";
}

}  // namespace
}  // namespace veltrix::testing::faults
