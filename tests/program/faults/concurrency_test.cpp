// Sixteen runs at once, in one directory and in sixteen: the work files
// have fixed names, so runs in one directory must take turns (the lock on
// the directory); every result has to be right either way. A run that has
// to wait says so on a terminal.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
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

// The one regular file under `directory`, at any depth; empty when there
// is none or more than one.
fs::path only_file_under(const fs::path& directory) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory))
    if (entry.is_regular_file()) files.push_back(entry.path());
  return files.size() == 1 ? files.front() : fs::path();
}

// The user's runtime directory for the tests of one user: the runs keep
// their locks in it.
class RuntimeDirectory {
 public:
  RuntimeDirectory() {
    fs::permissions(dir_.path(), fs::perms::owner_all);
    set_environment("XDG_RUNTIME_DIR", dir_.path().string());
  }
  ~RuntimeDirectory() { set_environment("XDG_RUNTIME_DIR", std::nullopt); }
  RuntimeDirectory(const RuntimeDirectory&) = delete;
  RuntimeDirectory& operator=(const RuntimeDirectory&) = delete;
  const fs::path& path() const { return dir_.path(); }

 private:
  ScratchDir dir_;
};

// Another run of the user holds the directory's lock: stopped once it has
// copied its input in, until the run waits for it. On a terminal the run
// says that it waits, on one line under the title; on a pipe it waits
// without a word. Either way both then complete, and nothing of the lock
// is left, in the directory or in the user's runtime directory.
TEST(Concurrency, WaitingRunSaysSoOnATerminal) {
  const std::string waiting = "Waiting for another run in this directory to end.\n";
  std::string long_text;
  while (long_text.size() < 3'000'000) long_text += letter();
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "on a pipe");
    const RuntimeDirectory runtime;
    ScratchDir dir;
    write_file(dir / "LETTER.TXT", long_text);
    const std::vector<std::string> args = {"-s", kPassword, "LETTER.TXT"};
    std::optional<Running> holder;
    for (int attempt = 0; attempt < 5 && !holder; ++attempt) {
      holder.emplace(dir.path(), args);
      while (!holder->ended() && !fs::exists(dir / "scwork")) std::this_thread::sleep_for(std::chrono::microseconds(50));
      if (holder->ended() || ::kill(holder->pid(), SIGSTOP) != 0) holder.reset();
    }
    ASSERT_TRUE(holder) << "the first run always ended before it could be stopped";
    const fs::path lock_file = only_file_under(runtime.path());
    ASSERT_FALSE(lock_file.empty()) << "no lock of the user's in the runtime directory";
    struct stat held;
    ASSERT_EQ(::stat(lock_file.c_str(), &held), 0);
    std::future<Outcome> run = std::async(std::launch::async, [&] {
      return terminal ? run_veltrix_on_terminal(dir.path(), args) : run_veltrix(dir.path(), args);
    });
    bool waits = false;
    for (int tries = 0; tries < 5000 && !waits; ++tries) {
      waits = someone_waits_for_lock_on(held.st_ino);
      if (!waits) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(waits) << "the run never waited for the lock";
    ::kill(holder->pid(), SIGCONT);
    EXPECT_EQ(holder->wait().status, 0);
    const Outcome outcome = run.get();
    EXPECT_EQ(outcome.status, 0) << outcome.after_banner;
    if (terminal)
      EXPECT_NE(outcome.output.find(title_text() + waiting), std::string::npos) << outcome.output;
    else
      EXPECT_EQ(outcome.output.find(waiting), std::string::npos);
    EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER.SCR", "LETTER.TXT"}));
    EXPECT_EQ(only_file_under(runtime.path()), fs::path()) << "the lock's file is left";
  }
}

// Another user may open the directory and lock it; no run waits for that.
TEST(Concurrency, AnotherUsersLockOnTheDirectoryHoldsNoRun) {
  if (const std::string why = second_user_refusal(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir root;
  const fs::path dir = root / "home";
  fs::create_directory(dir);
  write_file(dir / "LETTER.TXT", letter());
  for (const fs::path& path : {dir, dir / "LETTER.TXT"}) give(path, kUser);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  // The other user's lock, held by a process of that user until the test
  // lets it go.
  int ready[2], release[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(2);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(3);
    char byte = 'x';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
    while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user took no lock";
  for (const std::string op : {"-s", "-u"}) {
    const Outcome run = Running(dir, {op, kPassword, "LETTER.TXT"}, {.user = kUser}).wait();
    EXPECT_EQ(run.status, 0) << op << ": " << run.after_banner;
  }
  ::close(release[1]);
  ::close(ready[0]);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_TRUE(read_file(dir / "LETTER") == with_crlf(letter()));
  EXPECT_EQ(entries_of(dir), (Names{"LETTER", "LETTER.SCR", "LETTER.TXT"}));
}

// Two users' runs at once in one shared directory, with the sticky bit
// and without it (where each may remove the other's names): they no
// longer take turns, and meet at the work files' names. A run may end
// with its step's message, but one that ends with status 0 has its own
// text at its output name.
TEST(Concurrency, TwoUsersInOneSharedDirectoryNeverGetAWrongText) {
  if (const std::string why = second_user_refusal(); !why.empty()) GTEST_SKIP() << why;
  const uid_t users[] = {kUser, kOtherUser};
  const std::string names[] = {"MINE", "THEIRS"};
  for (const bool sticky : {true, false}) {
    SCOPED_TRACE(sticky ? "sticky" : "not sticky");
    ScratchDir root;
    const fs::path dir = root / "shared";
    fs::create_directory(dir);
    fs::permissions(dir, sticky ? fs::perms::all | fs::perms::sticky_bit : fs::perms::all);
    int completed = 0;
    for (int round = 0; round < 12; ++round) {
      std::vector<std::unique_ptr<Running>> runs;
      for (int k = 0; k < 2; ++k) {
        const fs::path input = dir / (names[k] + ".TXT");
        fs::remove(dir / (names[k] + ".SCR"));
        write_file(input, text_of(k));
        give(input, users[k]);
        runs.push_back(std::make_unique<Running>(dir, std::vector<std::string>{"-s", kPassword, names[k] + ".TXT"},
                                                 RunOptions{.user = users[k]}));
      }
      for (int k = 0; k < 2; ++k) {
        const Outcome outcome = runs[k]->wait();
        if (outcome.status != 0) {
          EXPECT_EQ(outcome.status, 1) << outcome.after_banner;
          EXPECT_NE(outcome.after_banner.find("ERROR"), std::string::npos) << outcome.after_banner;
          continue;
        }
        ++completed;
        ScratchDir check;
        write_file(check / "OUT.SCR", read_file(dir / (names[k] + ".SCR")));
        const Outcome back = run_veltrix(check.path(), {"-u", kPassword, "OUT.SCR"});
        EXPECT_EQ(back.status, 0) << names[k] << " round " << round << ": " << back.after_banner;
        EXPECT_TRUE(read_file(check / "OUT") == with_crlf(text_of(k))) << names[k] << " round " << round;
      }
    }
    EXPECT_GT(completed, 0);
  }
}

}  // namespace
}  // namespace veltrix::testing::faults
