// Runs of the built program under injected faults: a file-size limit in
// the child, a small or read-only file system of the test's own, a signal
// sent while the run is busy, many runs at once, another user's files in a
// shared directory.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "program/screen.h"
#include "support/run_program.h"

namespace veltrix::testing::faults {

// Built with the address sanitizer, which reserves more address space than
// any memory limit of these tests leaves.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Plain text whose stage outputs have known sizes under kPassword: a
// paragraph of six lines of prose, LF line ends, repeated to 3000 bytes.
inline std::string letter() {
  static const std::string paragraph =
      "Dear Ruth, the parcel of seeds arrived on Tuesday, a little crushed\n"
      "at one corner but whole. Beans went into the long bed by the wall,\n"
      "peas along the fence; the rest waits for a dry week. Tom says the\n"
      "frost came late in the valley this year (7 nights in April!) and\n"
      "the plums may not set. I paid 3.20/dozen for canes at the market.\n"
      "Write soon and tell me how the roof held up in the gales. Love, M.\n";
  std::string text;
  while (text.size() < 3000) text += paragraph;
  text.resize(3000);
  return text;
}

// The ordinary users of the tests that need a second one: the run's user
// and another user, neither with an entry in the password database. Root
// ignores file permissions, so an attacked run must be an ordinary user's.
inline constexpr uid_t kUser = 4242;
inline constexpr uid_t kOtherUser = 4343;

// Why a test cannot have two ordinary users, or empty when it can.
inline std::string second_user_refusal() {
  return ::geteuid() == 0 ? "" : "needs root, to run as one ordinary user beside another";
}

// The user a run is started as where permissions must bite: kUser when the
// tests run as root, the tests' own user otherwise.
inline uid_t run_user() { return ::geteuid() == 0 ? kUser : ::geteuid(); }

// Gives `path` (the name itself, never a link's target) to `user`.
inline void give(const fs::path& path, uid_t user) {
  if (::lchown(path.c_str(), user, static_cast<gid_t>(user)) != 0)
    throw std::runtime_error("lchown " + path.string() + ": " + std::strerror(errno));
}

// A directory every user may create files in and only owners remove them
// from, as the system's temporary directory.
inline void make_sticky_shared(const fs::path& directory) {
  if (::chmod(directory.c_str(), 01777) != 0) throw std::runtime_error("chmod 01777");
}

inline constexpr std::chrono::seconds kRunTimeLimit{60};

struct RunOptions {
  rlim_t file_size_limit = RLIM_INFINITY;
  rlim_t address_space_limit = RLIM_INFINITY;  // as `ulimit -v` sets it, in bytes
  std::vector<std::string> environment{};      // NAME=VALUE set on top of the test's
  std::optional<uid_t> user{};                 // runs as this user (and its group) instead
  std::optional<mode_t> umask{};
  bool core_dumps = false;               // the core size limit raised, so a crash would leave one
  rlim_t process_limit = RLIM_INFINITY;  // the user's processes and threads, as `ulimit -u` sets it
  // Standard output: by default a pipe that wait() drains; else kClosed or
  // a descriptor of the test's.
  static constexpr int kPipe = -1, kClosed = -2;
  int standard_output = kPipe;
  std::optional<int> standard_input{};  // a descriptor of the test's; the test's own by default
  std::optional<int> standard_error{};  // the same
  std::vector<int> ignored_signals{};   // ignored from the start, as nohup leaves SIGHUP
};

// `text` scrambled under kPassword by the program, in a directory of its own.
inline std::string scrambled_form(const std::string& text) {
  ScratchDir dir;
  write_file(dir / "TEXT.TXT", text);
  const Outcome run = run_veltrix(dir.path(), {"-s", kPassword, "TEXT.TXT"});
  if (run.status != 0) throw std::runtime_error("cannot scramble: " + run.after_banner);
  return read_file(dir / "TEXT.SCR");
}

// A run started in the background. Nothing of the test's environment
// decides how it treats signals: all start at their defaults, unblocked,
// but for those the options ignore.
class Running {
 public:
  Running(const fs::path& directory, const std::vector<std::string>& args, const RunOptions& options = {}) {
    int fds[2] = {-1, -1};
    if (options.standard_output == RunOptions::kPipe && ::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Everything the child needs is built before fork: between fork and
    // exec only async-signal-safe calls, as other threads may be running.
    std::string program = VELTRIX_PROGRAM;
    std::vector<std::string> copies = args;
    std::vector<char*> argv{program.data()};
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = options.environment;
    for (char** entry = environ; *entry; ++entry) {
      const std::string variable = *entry;
      const std::string key = variable.substr(0, variable.find('=') + 1);
      if (std::none_of(options.environment.begin(), options.environment.end(),
                       [&](const std::string& set) { return set.starts_with(key); }))
        variables.push_back(variable);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const rlimit size_limit{options.file_size_limit, options.file_size_limit};
    const rlimit address_space_limit{options.address_space_limit, options.address_space_limit};
    const rlimit any_core{RLIM_INFINITY, RLIM_INFINITY};
    sigset_t none;
    sigemptyset(&none);
    const rlimit process_limit{options.process_limit, options.process_limit};

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      if (options.standard_output == RunOptions::kPipe) ::dup2(fds[1], STDOUT_FILENO);
      else if (options.standard_output == RunOptions::kClosed) ::close(STDOUT_FILENO);
      else ::dup2(options.standard_output, STDOUT_FILENO);
      if (options.standard_input) ::dup2(*options.standard_input, STDIN_FILENO);
      if (options.standard_error) ::dup2(*options.standard_error, STDERR_FILENO);
      if (::chdir(directory.c_str()) != 0) ::_exit(126);
      if (options.file_size_limit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) ::_exit(125);
      if (options.core_dumps && ::setrlimit(RLIMIT_CORE, &any_core) != 0) ::_exit(124);
      if (options.address_space_limit != RLIM_INFINITY && ::setrlimit(RLIMIT_AS, &address_space_limit) != 0)
        ::_exit(122);
      for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::signal(signal_number, SIG_DFL);
      for (int signal_number : options.ignored_signals) ::signal(signal_number, SIG_IGN);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (options.umask) ::umask(*options.umask);
      if (options.process_limit != RLIM_INFINITY && ::setrlimit(RLIMIT_NPROC, &process_limit) != 0) ::_exit(121);
      if (options.user) {
        const gid_t group = static_cast<gid_t>(*options.user);
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(*options.user) != 0) ::_exit(123);
      }
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    if (fds[1] >= 0) ::close(fds[1]);
    out_ = fds[0];
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

  pid_t pid() const { return pid_; }

  // True once the child has ended; it stays unreaped, so its pid cannot be
  // reused before wait().
  bool ended() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }

  // Collects the screen text and the status. A run still going after
  // `limit` is killed, and timed_out() tells.
  Outcome wait(std::chrono::milliseconds limit = kRunTimeLimit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    auto time_left = [&] {
      return static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    Outcome outcome;
    while (out_ >= 0) {
      pollfd readable{out_, POLLIN, 0};
      const int ready = ::poll(&readable, 1, timed_out_ ? -1 : time_left());
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        stop_for_time();
        continue;
      }
      char block[65536];
      const ssize_t got = ::read(out_, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(out_);
        out_ = -1;
        break;
      }
      outcome.output.append(block, static_cast<std::size_t>(got));
    }
    while (!ended()) {
      if (!timed_out_ && time_left() == 0) stop_for_time();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    ended_by_signal_ = WIFSIGNALED(status);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const std::string banner_end = std::string(kEditionNotice) + "\n\n";
    const std::size_t at = outcome.output.rfind(banner_end);
    outcome.after_banner = at == std::string::npos ? outcome.output : outcome.output.substr(at + banner_end.size());
    return outcome;
  }

  bool timed_out() const { return timed_out_; }
  // After wait(): whether a signal ended the run, not an exit status that
  // only looks like one.
  bool ended_by_signal() const { return ended_by_signal_; }

 private:
  void stop_for_time() {
    ::kill(pid_, SIGKILL);
    timed_out_ = true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  bool timed_out_ = false;
  bool ended_by_signal_ = false;
};

// The state letter of /proc/PID/stat: 'T' once the process is stopped.
inline char state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t after_name = line.rfind(") ");
  return after_name == std::string::npos || after_name + 2 >= line.size() ? '?' : line[after_name + 2];
}

// Stops the run where it is, so that nothing moves on between a look at
// what it has made and the kill.
inline void stop(const Running& run) {
  ::kill(run.pid(), SIGSTOP);
  while (!run.ended() && state_of(run.pid()) != 'T') std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// Whether the run holds a nameless file of its own open in `directory`:
// one made without a name (shown as "#<inode> (deleted)"), or one whose
// name it removed at once ("veltrix-XXXXXX (deleted)"). Any other file
// there, such as a sanitizer runtime's, does not count.
inline bool holds_nameless_file_in(pid_t pid, const fs::path& directory) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const fs::path target = fs::read_symlink(fd.path(), error);
    if (error || target.parent_path() != directory) continue;
    const std::string name = target.filename().string();
    if ((name.starts_with("#") || name.starts_with("veltrix-")) && name.ends_with(" (deleted)")) return true;
  }
  return false;
}

// The environment of a run whose I/O on one file fails: `fault` as
// io_fault.cpp reads it, e.g. "write ps1.usr 2" for the second "ps1.usr"
// written.
inline std::vector<std::string> io_fault_environment(const std::string& fault) {
  // A sanitizer runtime wants to be loaded first; the fault library does
  // without one, so the order does not matter.
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"LD_PRELOAD=" VELTRIX_IO_FAULT_LIBRARY, "VELTRIX_IO_FAULT=" + fault,
          std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
}

inline Outcome run_with_io_fault(const fs::path& directory, const std::vector<std::string>& args,
                                 const std::string& fault) {
  return Running(directory, args, {.environment = io_fault_environment(fault)}).wait();
}

inline Outcome run_limited(const fs::path& directory, const std::vector<std::string>& args, rlim_t file_size_limit) {
  return Running(directory, args, {.file_size_limit = file_size_limit}).wait();
}

inline std::size_t banners_in(const std::string& output) {
  std::size_t count = 0;
  const std::string notice = kEditionNotice;
  for (std::size_t at = output.find(notice); at != std::string::npos; at = output.find(notice, at + 1)) ++count;
  return count;
}

inline bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

// The test process gets mounts of its own, so a tmpfs it mounts is seen by
// the runs it starts and vanishes with it. Without the privilege for that,
// a user namespace in which the user keeps its own ids gives it, where the
// system allows them; the runs started from it have no privilege. Returns
// the reason when neither works, else empty.
inline std::string private_mounts() {
  static const std::string refusal = []() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) {
      const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("no mount namespace: ") + std::strerror(errno);
      if (!write_text("/proc/self/setgroups", "deny") || !write_text("/proc/self/uid_map", uid + " " + uid + " 1") ||
          !write_text("/proc/self/gid_map", gid + " " + gid + " 1"))
        return std::string("cannot map the user into its namespace: ") + std::strerror(errno);
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("cannot make mounts private: ") + std::strerror(errno);
    return "";
  }();
  return refusal;
}

// A tmpfs of `bytes` mounted on `where` (an existing directory) for the
// object's lifetime.
class Tmpfs {
 public:
  Tmpfs(const fs::path& where, std::size_t bytes) : where_(where) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0)
      throw std::runtime_error(std::string("mount tmpfs: ") + std::strerror(errno));
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  ~Tmpfs() { ::umount2(where_.c_str(), MNT_DETACH); }

  void make_read_only() {
    if (::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      throw std::runtime_error(std::string("remount read-only: ") + std::strerror(errno));
  }

 private:
  fs::path where_;
};

}  // namespace veltrix::testing::faults
