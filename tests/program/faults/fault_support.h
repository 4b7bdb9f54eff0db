// Runs of the built program under injected faults: a file-size limit in
// the child, a small or read-only file system of the test's own, a signal
// sent while the run is busy, many runs at once.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "program/screen.h"
#include "support/run_program.h"

namespace veltrix::testing::faults {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

inline const std::string kPassword = "12345678";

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

// A run started in the background; its standard output goes to a pipe that
// wait() drains. The program writes only a few kilobytes, so the pipe never
// fills while nobody reads it.
class Running {
 public:
  // `environment`: NAME=VALUE entries set for the run on top of the test's.
  Running(const fs::path& directory, const std::vector<std::string>& args,
          rlim_t file_size_limit = RLIM_INFINITY, const std::vector<std::string>& environment = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Everything the child needs is built before fork: between fork and
    // exec only async-signal-safe calls, as other threads may be running.
    std::string program = VELTRIX_PROGRAM;
    std::vector<std::string> copies = args;
    std::vector<char*> argv{program.data()};
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    for (char** entry = environ; *entry; ++entry) {
      const std::string variable = *entry;
      const std::string key = variable.substr(0, variable.find('=') + 1);
      if (std::none_of(environment.begin(), environment.end(),
                       [&](const std::string& set) { return set.starts_with(key); }))
        variables.push_back(variable);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const rlimit limit{file_size_limit, file_size_limit};

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      if (::chdir(directory.c_str()) != 0) ::_exit(126);
      if (file_size_limit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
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
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }

  Outcome wait() {
    Outcome outcome;
    char block[65536];
    for (ssize_t got; (got = ::read(out_, block, sizeof block)) != 0;) {
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      outcome.output.append(block, static_cast<std::size_t>(got));
    }
    ::close(out_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const std::string banner_end = std::string(kEditionNotice) + "\n\n";
    const std::size_t at = outcome.output.rfind(banner_end);
    outcome.after_banner =
        at == std::string::npos ? outcome.output : outcome.output.substr(at + banner_end.size());
    return outcome;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

// Runs with the I/O on one file failing: `fault` as io_fault.cpp reads
// it, e.g. "write ps1.usr 2" for the second "ps1.usr" written.
inline Outcome run_with_io_fault(const fs::path& directory, const std::vector<std::string>& args,
                                 const std::string& fault) {
  // A sanitizer runtime wants to be loaded first; the fault library does
  // without one, so the order does not matter.
  const char* asan = std::getenv("ASAN_OPTIONS");
  return Running(directory, args, RLIM_INFINITY,
                 {"LD_PRELOAD=" VELTRIX_IO_FAULT_LIBRARY, "VELTRIX_IO_FAULT=" + fault,
                  std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                      "verify_asan_link_order=0"})
      .wait();
}

inline Outcome run_limited(const fs::path& directory, const std::vector<std::string>& args,
                           rlim_t file_size_limit) {
  return Running(directory, args, file_size_limit).wait();
}

inline Names entries_of(const fs::path& directory) {
  Names names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::size_t banners_in(const std::string& output) {
  std::size_t count = 0;
  const std::string notice = kEditionNotice;
  for (std::size_t at = output.find(notice); at != std::string::npos; at = output.find(notice, at + 1))
    ++count;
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
