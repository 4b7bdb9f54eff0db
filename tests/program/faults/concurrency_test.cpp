// Runs at once in one directory: the work files have fixed names there, so
// every run in it, of any user and from any environment, must take turns
// (the lock on the directory); every result has to be right. A run that
// has to wait says so, and names who holds the lock.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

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
void run_all(const std::vector<fs::path>& directories, const std::string& op,
             const std::vector<std::string>& environment = {}) {
  std::vector<std::unique_ptr<Running>> runs;
  runs.reserve(kRuns);
  for (int k = 0; k < kRuns; ++k)
    runs.push_back(std::make_unique<Running>(directories[k],
                                             std::vector<std::string>{op, password_of(k), name_of(k) + ".TXT"},
                                             RunOptions{.environment = environment}));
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

TEST(Concurrency, SixteenRunsInOneDirectoryThatCannotBeLockedItself) {
  ScratchDir dir;
  for (int k = 0; k < kRuns; ++k) write_file(dir / (name_of(k) + ".TXT"), text_of(k));
  const std::vector<fs::path> same(kRuns, dir.path());
  run_all(same, "-s", io_fault_environment("dirlock . 1"));
  run_all(same, "-u", io_fault_environment("dirlock . 1"));
  expect_round_trips(same);
  Names expected;
  for (int k = 0; k < kRuns; ++k)
    for (const char* suffix : {"", ".SCR", ".TXT"}) expected.push_back(name_of(k) + suffix);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries_of(dir.path()), expected) << "the lock's file is left";
}

const std::string kWaiting = "Waiting for another run in this directory to end.\n";

std::string long_text() {
  std::string text;
  while (text.size() < 3'000'000) text += letter();
  return text;
}

// What `fd` gives until `wanted` is among it, or it ends; a run that never
// says it is stopped by its time limit.
std::string read_until(int fd, const std::string& wanted) {
  std::string got;
  while (got.find(wanted) == std::string::npos) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(kRunTimeLimit.count() * 1000)) <= 0) break;
    char block[4096];
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n <= 0) break;
    got.append(block, static_cast<std::size_t>(n));
  }
  return got;
}

// A pseudo-terminal whose other side a run writes to.
struct Terminal {
  Terminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("posix_openpt");
    termios raw{};
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0 || ::tcgetattr(slave, &raw) != 0) throw std::runtime_error("pseudo-terminal");
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
  }
  ~Terminal() {
    ::close(master);
    if (slave >= 0) ::close(slave);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  int master = -1, slave = -1;
};

// How the run names a holder: the process, its command and its user.
std::string held_by(pid_t pid, uid_t uid) {
  std::string command = read_file("/proc/" + std::to_string(pid) + "/comm");
  if (!command.empty() && command.back() == '\n') command.pop_back();
  const passwd* entry = ::getpwuid(uid);
  const std::string user = entry ? entry->pw_name : std::to_string(uid);
  return "It is held by process " + std::to_string(pid) + " (" + command + ") of user " + user + ".\n";
}

// A run of the user's, stopped once it has copied its input into the
// directory `dir`: it holds the directory's lock until it goes on.
void start_stopped_holder(std::optional<Running>& holder, const fs::path& dir, const std::vector<std::string>& args,
                          const RunOptions& options = {}) {
  for (int attempt = 0; attempt < 5 && !holder; ++attempt) {
    holder.emplace(dir, args, options);
    while (!holder->ended() && !fs::exists(dir / "scwork")) std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (holder->ended() || ::kill(holder->pid(), SIGSTOP) != 0) holder.reset();
  }
}

// Another run of the user holds the directory's lock. A run whose screen
// is a terminal says at once, under the title, that it waits and who
// holds the lock; one whose screen and standard error are pipes says so
// on standard error only after a while, and never on its screen. Either
// way both then complete, and nothing is left for the lock, also where
// the directory itself cannot be locked and a file in it stands for it.
TEST(Concurrency, WaitingRunSaysSoAndNamesTheHolder) {
  const std::string text = long_text();
  const std::vector<std::string> args = {"-s", kPassword, "LETTER.TXT"};
  for (const bool directory_locks : {true, false}) {
    const std::vector<std::string> environment =
        directory_locks ? std::vector<std::string>{} : io_fault_environment("dirlock . 1");
    for (const bool terminal : {true, false}) {
      SCOPED_TRACE(std::string(terminal ? "on a terminal" : "on pipes") +
                   (directory_locks ? "" : ", the directory itself not lockable"));
      ScratchDir dir;
      write_file(dir / "LETTER.TXT", text);
      std::optional<Running> holder;
      start_stopped_holder(holder, dir.path(), args, {.environment = environment});
      ASSERT_TRUE(holder) << "the first run always ended before it could be stopped";
      EXPECT_EQ(fs::exists(dir / "scwork.lck"), !directory_locks);
      const std::string holder_named = held_by(holder->pid(), ::geteuid());
      Terminal screen;
      int errors[2];
      ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
      RunOptions options{.environment = environment, .standard_error = errors[1]};
      if (terminal) options.standard_output = screen.slave;
      Running waiting(dir.path(), args, options);
      ::close(errors[1]);
      ::close(screen.slave);
      screen.slave = -1;
      const std::string said = read_until(terminal ? screen.master : errors[0], kWaiting + holder_named);
      EXPECT_NE(said.find(kWaiting + holder_named), std::string::npos) << said;
      if (terminal) {
        EXPECT_NE(said.find(title_text() + kWaiting), std::string::npos) << said;
      }
      // The terminal is read to its end meanwhile, so the run never waits on it.
      std::future<std::string> rest = std::async(std::launch::async, [&] {
        return terminal ? read_until(screen.master, std::string(1, '\0')) : std::string();
      });
      ::kill(holder->pid(), SIGCONT);
      EXPECT_EQ(holder->wait().status, 0);
      const Outcome outcome = waiting.wait();
      EXPECT_EQ(outcome.status, 0) << said + rest.get() + outcome.output;
      if (!terminal) {
        EXPECT_EQ(outcome.output.find(kWaiting), std::string::npos) << "on the screen";
      }
      ::close(errors[0]);
      EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER.SCR", "LETTER.TXT"}));
    }
  }
}

// Where the directory itself cannot be locked, a run killed while it holds
// the lock leaves the lock's file behind, and holds nothing: the next run
// takes the file over, completes and removes it.
TEST(Concurrency, KilledHolderOfTheLockFileHoldsNoRun) {
  const std::vector<std::string> environment = io_fault_environment("dirlock . 1");
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", long_text());
  std::optional<Running> holder;
  start_stopped_holder(holder, dir.path(), {"-s", kPassword, "LETTER.TXT"}, {.environment = environment});
  ASSERT_TRUE(holder) << "the first run always ended before it could be stopped";
  ::kill(holder->pid(), SIGKILL);
  holder->wait();
  ASSERT_TRUE(fs::exists(dir / "scwork.lck"));
  const Outcome run = Running(dir.path(), {"-s", kPassword, "LETTER.TXT"}, {.environment = environment}).wait();
  EXPECT_EQ(run.status, 0) << run.after_banner;
  EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER.SCR", "LETTER.TXT"}));
}

// Holds the flock of `directory` in a process of `user` until it goes.
class ForeignLock {
 public:
  ForeignLock(const fs::path& directory, uid_t user) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(2);
      const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(3);
      char byte = 'x';
      if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
      while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    const bool locked = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!locked) throw std::runtime_error("the other user took no lock");
  }
  ~ForeignLock() {
    release();
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;
  void release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// Any user who may read a directory may lock it: a run there waits for
// that lock, says on its terminal whose it is, and completes once it is
// let go, having touched nothing meanwhile.
TEST(Concurrency, AnotherUsersLockMakesTheRunWaitAndSaysWhose) {
  if (const std::string why = second_user_refusal(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir root;
  const fs::path dir = root / "home";
  fs::create_directory(dir);
  write_file(dir / "LETTER.TXT", letter());
  write_file(dir / "scwork", "a work file an earlier run left");
  for (const fs::path& path : {dir, dir / "LETTER.TXT", dir / "scwork"}) give(path, kUser);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  ForeignLock lock(dir, kOtherUser);
  Terminal errors;
  Running run(dir, {"-s", kPassword, "LETTER.TXT"}, {.user = kUser, .standard_error = errors.slave});
  ::close(errors.slave);
  errors.slave = -1;
  const std::string expected = kWaiting + held_by(lock.pid(), kOtherUser);
  const std::string said = read_until(errors.master, expected);
  EXPECT_NE(said.find(expected), std::string::npos) << said;
  EXPECT_EQ(read_file(dir / "scwork"), "a work file an earlier run left") << "touched while waiting";
  EXPECT_EQ(entries_of(dir), (Names{"LETTER.TXT", "scwork"}));
  lock.release();
  const Outcome outcome = run.wait();
  EXPECT_EQ(outcome.status, 0) << outcome.after_banner;
  EXPECT_EQ(entries_of(dir), (Names{"LETTER.SCR", "LETTER.TXT"}));
}

// Ctrl-C while the run waits for the lock ends it with nothing touched:
// not even a work file an earlier run left goes.
TEST(Concurrency, InterruptedWaitTouchesNothing) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", letter());
  write_file(dir / "scwork", "a work file an earlier run left");
  const int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Terminal errors;
  Running run(dir.path(), {"-s", kPassword, "LETTER.TXT"}, {.standard_error = errors.slave});
  ::close(errors.slave);
  errors.slave = -1;
  const std::string said = read_until(errors.master, kWaiting);
  EXPECT_NE(said.find(kWaiting), std::string::npos) << said;
  ::kill(run.pid(), SIGINT);
  EXPECT_EQ(run.wait().status, 128 + SIGINT);
  ::close(held);
  EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER.TXT", "scwork"}));
  EXPECT_EQ(read_file(dir / "scwork"), "a work file an earlier run left");
}

// One user's runs in one directory from two environments (a desktop's
// runtime and temporary directories, a cron job's or another shell's)
// meet the same lock: every output is right.
TEST(Concurrency, OneUsersRunsFromTwoEnvironmentsTakeTurns) {
  ScratchDir dir, places;
  const std::string names[] = {"ANN", "BEN"};
  const std::string passwords[] = {"31415926", "27182818"};
  std::vector<std::vector<std::string>> environments;
  for (const std::string place : {"a", "b"}) {
    fs::create_directory(places / place);
    fs::permissions(places / place, fs::perms::owner_all);
    environments.push_back({"XDG_RUNTIME_DIR=" + (places / place).string(), "TMPDIR=" + (places / place).string()});
  }
  for (int k = 0; k < 2; ++k) write_file(dir / (names[k] + ".TXT"), text_of(k));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string op = round % 2 == 0 ? "-s" : "-u";
    std::vector<std::unique_ptr<Running>> runs;
    runs.reserve(2);
    for (int k = 0; k < 2; ++k)
      runs.push_back(std::make_unique<Running>(dir.path(),
                                               std::vector<std::string>{op, passwords[k], names[k] + ".TXT"},
                                               RunOptions{.environment = environments[k]}));
    for (int k = 0; k < 2; ++k) {
      const Outcome outcome = runs[k]->wait();
      EXPECT_EQ(outcome.status, 0) << names[k] << ": " << outcome.after_banner;
    }
    if (op == "-u") {
      for (int k = 0; k < 2; ++k) EXPECT_TRUE(read_file(dir / names[k]) == with_crlf(text_of(k))) << names[k];
    }
  }
  EXPECT_EQ(entries_of(dir.path()), (Names{"ANN", "ANN.SCR", "ANN.TXT", "BEN", "BEN.SCR", "BEN.TXT"}));
}

// The text a scrambled file holds under kPassword, unscrambled apart.
std::string unscrambled(const std::string& scrambled) {
  ScratchDir check;
  write_file(check / "OUT.SCR", scrambled);
  const Outcome back = run_veltrix(check.path(), {"-u", kPassword, "OUT.SCR"});
  return back.status == 0 ? read_file(check / "OUT") : "not unscrambled: " + back.after_banner;
}

// Two users' runs at once in one shared directory, a group's (2775), an
// open one (0777) and a sticky one (1777), with their old outputs in
// place: each waits for the other. On their own files, every run
// completes with its own text; on one file of theirs both may write, each
// run completes, or where the sticky bit keeps the other's output it
// fails to replace it, and the output is one run's right text. Nothing of
// either run is left.
TEST(Concurrency, TwoUsersInOneSharedDirectoryTakeTurns) {
  if (const std::string why = second_user_refusal(); !why.empty()) GTEST_SKIP() << why;
  const uid_t users[] = {kUser, kOtherUser};
  const std::string names[] = {"MINE", "THEIRS"};
  const std::pair<fs::perms, const char*> modes[] = {
      {fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec |
           fs::perms::set_gid,
       "2775"},
      {fs::perms::all, "0777"},
      {fs::perms::all | fs::perms::sticky_bit, "1777"}};
  const std::string old_output = "an old output\r\n";
  for (const auto& [mode, what] : modes) {
    for (const bool same_file : {false, true}) {
      SCOPED_TRACE(std::string(what) + (same_file ? ", one file" : ", their own files"));
      ScratchDir root;
      const fs::path dir = root / "shared";
      fs::create_directory(dir);
      // The group's directory: the one user owns it, the other is of its group.
      ASSERT_EQ(::chown(dir.c_str(), kUser, kOtherUser), 0);
      fs::permissions(dir, mode);
      for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<Running>> runs;
        for (int k = 0; k < 2; ++k) {
          const std::string name = same_file ? names[0] : names[k];
          if (k == 0 || !same_file) {
            write_file(dir / (name + ".TXT"), text_of(k));
            write_file(dir / (name + ".SCR"), old_output);
            for (const char* suffix : {".TXT", ".SCR"}) give(dir / (name + suffix), users[k]);
            fs::permissions(dir / (name + ".SCR"), fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read | fs::perms::others_read);
          }
          runs.push_back(std::make_unique<Running>(dir, std::vector<std::string>{"-s", kPassword, name + ".TXT"},
                                                   RunOptions{.user = users[k]}));
        }
        for (int k = 0; k < 2; ++k) {
          const Outcome outcome = runs[k]->wait();
          const bool kept_out = same_file && k == 1 && mode == modes[2].first;
          if (kept_out) {
            // Either order: after the first user's run, or before it.
            if (outcome.status != 0) {
              EXPECT_EQ(outcome.after_banner, "\n\nERROR - Cannot write file - MINE.SCR\n\n");
            }
          } else {
            EXPECT_EQ(outcome.status, 0) << names[k] << ": " << outcome.after_banner;
          }
          if (!same_file) {
            EXPECT_TRUE(unscrambled(read_file(dir / (names[k] + ".SCR"))) == with_crlf(text_of(k)));
          }
        }
        if (same_file) {
          EXPECT_TRUE(unscrambled(read_file(dir / "MINE.SCR")) == with_crlf(text_of(0)));
        }
        Names expected =
            same_file ? Names{"MINE.SCR", "MINE.TXT"} : Names{"MINE.SCR", "MINE.TXT", "THEIRS.SCR", "THEIRS.TXT"};
        EXPECT_EQ(entries_of(dir), expected);
      }
    }
  }
}

}  // namespace
}  // namespace veltrix::testing::faults
