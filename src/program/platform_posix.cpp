// The platform layer on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "program/platform.h"
#include "program/platform_parts.h"

namespace veltrix::platform {

namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
constexpr mode_t kGroupAndOthers = S_IRWXG | S_IRWXO;
constexpr const char* kTemporaryPrefix = "/.Veltrix-";

// Every signal whose default is to end the process and which can be
// caught, the real-time ones (from SIGRTMIN, which the C library sets)
// besides these.
constexpr std::array kNamedEndingSignals = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,  SIGALRM,
                                            SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT, SIGSEGV, SIGBUS,   SIGFPE,
                                            SIGILL,    SIGTRAP, SIGSYS,  SIGIO,   SIGPWR,  SIGSTKFLT};

// What the clean-up on an ending signal restores besides removing the
// run's files (and the lock's file while held): the terminal whose echo a
// prompt has turned off, with its settings before. Like the run's
// files, it changes only while the ending signals wait (SignalsHeld), so
// the handler never meets it half changed.
// The current directory, opened once by the lock: the run's files are
// reached through it. AT_FDCWD until then.
int work_directory = AT_FDCWD;
// The descriptor whose flock is the lock (the directory's own, or the lock
// file's), -1 while none is held.
int lock_descriptor = -1;
// On NFS and other file systems that cannot flock a directory, a file in it
// stands for the lock.
bool lock_by_file = false;

int prompting_terminal = -1;
termios terminal_before{};

// The handler runs here, so that it still runs when the stack has
// overflowed.
std::array<char, 64 * 1024> signal_stack;

// Standard output was closed when the process started: what stands at
// descriptor 1 now is a stand-in, no place for the text.
bool output_was_closed = false;

std::vector<int> ending_signal_numbers() {
  std::vector<int> numbers(kNamedEndingSignals.begin(), kNamedEndingSignals.end());
  for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) numbers.push_back(real_time);
  return numbers;
}

sigset_t ending_signals() {
  static const sigset_t set = [] {
    sigset_t all;
    sigemptyset(&all);
    for (int signal_number : ending_signal_numbers()) sigaddset(&all, signal_number);
    return all;
  }();
  return set;
}

// Held off with the ending signals blocked; the mask before the outermost
// hold comes back when it ends.
int holds_of_clean_up = 0;
sigset_t mask_before_hold;

using SignalsHeld = CleanUpHeldOff;

void end_by_signal(int signal_number) {
  // Only async-signal-safe calls from here on.
  if (prompting_terminal >= 0) ::tcsetattr(prompting_terminal, TCSAFLUSH, &terminal_before);
  for (const std::string& name : run_files.names) ::unlinkat(work_directory, name.c_str(), 0);
  for (const std::string& name : run_files.made_up) ::unlinkat(work_directory, name.c_str(), 0);
  if (lock_by_file && lock_descriptor >= 0) ::unlinkat(work_directory, kDirectoryLockFile.data(), 0);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &default_action, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal_number);
}

void clean_up_on_ending_signals() {
  const stack_t stack{signal_stack.data(), 0, signal_stack.size()};
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = end_by_signal;
  action.sa_mask = ending_signals();
  action.sa_flags = SA_ONSTACK;
  // A signal ignored from the start (nohup, a background job) stays
  // ignored: whoever started the run chose that it should not end it. The
  // handler goes in and the ignoring comes back in one call each, with the
  // signals held, so that none is caught in between (one that came then is
  // dropped with the ignoring, as it would have been).
  const sigset_t ending = ending_signals();
  sigset_t mask_before;
  ::sigprocmask(SIG_BLOCK, &ending, &mask_before);
  for (int signal_number : ending_signal_numbers()) {
    struct sigaction before {};
    if (::sigaction(signal_number, &action, &before) == 0 && before.sa_handler == SIG_IGN)
      ::sigaction(signal_number, &before, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &mask_before, nullptr);
}

void ignore(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  ::sigaction(signal_number, &action, nullptr);
}

// A closed descriptor 0, 1 or 2 gets the null device (or, without one, the
// root directory read-only, on which every write fails), so that the next
// file opened cannot become standard output.
void open_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) output_was_closed = true;
    int placeholder = ::open("/dev/null", O_RDWR);
    if (placeholder < 0) placeholder = ::open("/", O_RDONLY | O_DIRECTORY);
    if (placeholder >= 0 && placeholder != fd) {
      ::dup2(placeholder, fd);
      ::close(placeholder);
    }
  }
}

int descriptor(const File& file) { return static_cast<int>(file.handle()); }

int open_retrying(const std::string& name, int flags, mode_t mode = 0) {
  int fd = 0;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A name of the run's, in the directory the lock opened.
int open_run_name(const std::string& name, int flags, mode_t mode = 0) {
  int fd = 0;
  do {
    fd = ::openat(work_directory, name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool status_of_name(const std::string& name, struct stat& info) {
  return ::fstatat(work_directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool unlink_name(const std::string& name) { return ::unlinkat(work_directory, name.c_str(), 0) == 0; }

bool rename_name(const std::string& from, const std::string& to) {
  return ::renameat(work_directory, from.c_str(), work_directory, to.c_str()) == 0;
}

File opened(int fd) { return fd < 0 ? File() : File(fd); }

File second_handle_of(int fd) { return opened(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

bool write_all_to(int fd, const void* data, std::size_t size) {
  auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool on_file_system_of(const File& file, const std::string& directory) {
  struct stat file_info {
  }, directory_info{};
  return ::fstat(descriptor(file), &file_info) == 0 && ::stat(directory.c_str(), &directory_info) == 0 &&
         file_info.st_dev == directory_info.st_dev;
}

// Gives the nameless `copy` a fresh temporary name in `directory`, noted as
// the run's; false when no name can be made.
bool link_nameless(const File& copy, const std::string& directory, std::string& temporary) {
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(descriptor(copy));
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const std::string candidate = directory + kTemporaryPrefix + random_suffix();
    const SignalsHeld held;
    // Through /proc, as linking the descriptor itself needs a privilege.
    int linked = ::linkat(AT_FDCWD, by_descriptor.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno != EEXIST)
      linked = ::linkat(descriptor(copy), "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH);
    if (linked == 0) {
      note_made_up(candidate);
      temporary = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

int descriptor_of(Stream stream) { return stream == Stream::kOutput ? STDOUT_FILENO : STDERR_FILENO; }

bool directory_cannot_be_locked(int error) {
  return error == EBADF || error == ENOLCK || error == EOPNOTSUPP || error == EINVAL;
}

using SteadyClock = std::chrono::steady_clock;

// When a wait for the lock gives up; never without a patience.
struct Deadline {
  std::optional<SteadyClock::time_point> at;
  bool passed() const { return at && SteadyClock::now() >= *at; }
};

void pause_briefly() {
  const timespec pause{0, 10'000'000};
  ::nanosleep(&pause, nullptr);
}

// 0 once `fd` is locked, else the error: EWOULDBLOCK when another holds it
// past the deadline. The wait tries again and again, with or without a
// deadline, rather than waiting in flock itself: a signal that ends the
// run then always finds it between two tries, where its handler runs at
// once, even under tools that hold signals back during a system call.
int flock_until(int fd, const Deadline& deadline) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || deadline.passed()) return error;
    pause_briefly();
  }
}

// The lock by the file kDirectoryLockFile in the directory. Its holder
// removes it before it lets go, so a lock taken on a file that has lost
// its name meanwhile is taken again on the new one. Another user's file
// there, which this user cannot open, is busy until it goes.
DirectoryLock lock_by_lock_file(const Deadline& deadline) {
  const std::string name(kDirectoryLockFile);
  for (;;) {
    const int fd =
        ::openat(work_directory, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kOwnerOnly);
    if (fd < 0) {
      const int error = errno;
      struct stat there {};
      if (error == EINTR) continue;
      if ((error == EACCES || error == EPERM) &&
          ::fstatat(work_directory, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(there.st_mode)) {
        if (deadline.at && deadline.passed()) return DirectoryLock::kBusy;
        pause_briefly();
        continue;
      }
      return DirectoryLock::kImpossible;
    }
    struct stat locked {};
    if (::fstat(fd, &locked) != 0 || !S_ISREG(locked.st_mode)) {
      ::close(fd);
      return DirectoryLock::kImpossible;
    }
    if (const int error = flock_until(fd, deadline); error != 0) {
      ::close(fd);
      return error == EWOULDBLOCK ? DirectoryLock::kBusy : DirectoryLock::kImpossible;
    }
    struct stat named {};
    if (::fstatat(work_directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != locked.st_dev ||
        named.st_ino != locked.st_ino) {
      ::close(fd);
      continue;
    }
    const SignalsHeld held;
    lock_descriptor = fd;
    return DirectoryLock::kHeld;
  }
}

// A small file of the system's (under /proc) whole; empty where it cannot
// be read.
std::string contents_of(const std::string& path) {
  std::string text;
  const int fd = open_retrying(path, O_RDONLY);
  if (fd < 0) return text;
  char block[4096];
  for (ssize_t got = 0; (got = ::read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

// The process holding the flock of the file `info` describes, from
// /proc/locks ("1: FLOCK ADVISORY WRITE 1234 08:01:5678 0 EOF", the
// waiters' lines marked "->"); 0 where it does not show.
long lock_holder_pid(const struct stat& info) {
  char file[64];
  std::snprintf(file, sizeof file, " %02x:%02x:%llu ", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  const std::string locks = contents_of("/proc/locks");
  for (std::size_t start = 0; start < locks.size();) {
    std::size_t end = locks.find('\n', start);
    if (end == std::string::npos) end = locks.size();
    const std::string line = locks.substr(start, end - start);
    start = end + 1;
    const std::size_t at = line.find(file);
    if (at == std::string::npos || line.find("->") != std::string::npos) continue;
    // The pid is the word before the file's.
    const std::size_t pid_start = line.rfind(' ', at - 1);
    if (pid_start == std::string::npos) continue;
    return std::strtol(line.c_str() + pid_start + 1, nullptr, 10);
  }
  return 0;
}

// The name of user `uid`, or its number where it has none.
std::string user_name_of(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

}  // namespace

std::ptrdiff_t File::read(void* data, std::size_t size) {
  ssize_t got = 0;
  do {
    got = ::read(descriptor(*this), data, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool File::write_all(const void* data, std::size_t size) { return write_all_to(descriptor(*this), data, size); }

std::uint64_t File::size() const {
  struct stat info {};
  return ::fstat(descriptor(*this), &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

std::uint64_t File::offset() const {
  const off_t at = ::lseek(descriptor(*this), 0, SEEK_CUR);
  return at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

bool File::rewind() { return ::lseek(descriptor(*this), 0, SEEK_SET) == 0; }

bool File::close() {
  if (!valid()) return true;
  const bool closed = ::close(descriptor(*this)) == 0;
  handle_ = kNone;
  return closed;
}

void protect_process() {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void prepare_process() {
  open_standard_descriptors();
  ignore(SIGPIPE);
  ignore(SIGXFSZ);
  clean_up_on_ending_signals();
}

void keep_freed_blocks_for_reuse() {
#if defined(__GLIBC__)
  // glibc would give a freed block of this size back to the system, and
  // the next one would be faulted in afresh, zeroed page by page.
  constexpr int kKept = 4 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kKept);
  ::mallopt(M_TRIM_THRESHOLD, kKept);
#endif
}

std::vector<std::string> command_line_words(int argc, char** argv) { return {argv, argv + argc}; }

void hide_command_line_word(int argc, char** argv, int index) {
  if (index >= argc) return;
  for (volatile char* p = argv[index]; *p != '\0'; ++p) *p = 'x';
}

std::string_view directory_separators() { return "/"; }

unsigned clock_seed() { return static_cast<unsigned>(std::time(nullptr)); }

bool is_terminal(Stream stream) { return ::isatty(descriptor_of(stream)) == 1; }

void show(Stream stream, std::string_view text) { write_all_to(descriptor_of(stream), text.data(), text.size()); }

void clear_screen(Stream stream) { show(stream, "\x1b[2J\x1b[H"); }

bool input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

std::string_view end_of_input_keys() { return "Ctrl-D"; }

std::optional<std::string> read_hidden_line(std::string_view prompt) {
  constexpr std::size_t kLongestKept = 1024;  // enough for any password; more is cut, and refused as too long
  const int fd = open_retrying("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  termios before{};
  if (::tcgetattr(fd, &before) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  termios quiet = before;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL | ICANON;
  {
    const SignalsHeld held;
    prompting_terminal = fd;
    terminal_before = before;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  write_all_to(fd, prompt.data(), prompt.size());
  // Reserved once, so that no copy of what is typed is left behind by a
  // growing string.
  std::optional<std::string> line(std::in_place);
  line->reserve(kLongestKept);
  for (;;) {
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // A hang-up or an error before the line ended gives no password, not
    // what was typed so far.
    if (got <= 0) line.reset();
    if (got <= 0 || c == '\n') break;
    if (line->size() < kLongestKept) line->push_back(c);
    c = 0;
  }
  {
    const SignalsHeld held;
    ::tcsetattr(fd, TCSAFLUSH, &before);
    prompting_terminal = -1;
  }
  ::close(fd);
  return line;
}

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

File inherited_descriptor(int number) { return number < 0 ? File() : second_handle_of(number); }

bool is_terminal(const File& file) { return file.valid() && ::isatty(descriptor(file)) == 1; }

PasswordFile open_password_file(const std::string& path) {
  PasswordFile source;
  File file = opened(open_retrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  struct stat info {};
  if (!file.valid() || ::fstat(descriptor(file), &info) != 0 || S_ISDIR(info.st_mode)) return source;
  if (is_terminal(file)) {
    source.terminal = true;
    return source;
  }
  // Another user who may write it could put a password of their choosing
  // there; /dev/zero and its kind are refused so as well.
  if ((info.st_uid != ::geteuid() && info.st_uid != 0) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return source;
  if (S_ISFIFO(info.st_mode)) {
    // Without a writer the read ends at once; with one it would wait.
    unsigned char byte = 0;
    ssize_t got = 0;
    do {
      got = ::read(descriptor(file), &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 0 || (got < 0 && errno != EAGAIN)) return source;
    if (got == 1) source.first_byte = byte;
  }
  const int flags = ::fcntl(descriptor(file), F_GETFL);
  if (flags < 0 || ::fcntl(descriptor(file), F_SETFL, flags & ~O_NONBLOCK) != 0) return source;
  source.file = std::move(file);
  return source;
}

DirectoryLock lock_current_directory(std::optional<std::chrono::milliseconds> patience) {
  const Deadline deadline{patience ? std::optional(SteadyClock::now() + *patience) : std::nullopt};
  if (work_directory == AT_FDCWD) {
    const int fd = open_retrying(".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) return DirectoryLock::kImpossible;
    work_directory = fd;
  }
  if (lock_by_file) return lock_by_lock_file(deadline);
  const int error = flock_until(work_directory, deadline);
  if (error == 0) {
    const SignalsHeld held;
    lock_descriptor = work_directory;
    return DirectoryLock::kHeld;
  }
  if (error == EWOULDBLOCK) return DirectoryLock::kBusy;
  if (!directory_cannot_be_locked(error)) return DirectoryLock::kImpossible;
  lock_by_file = true;
  return lock_by_lock_file(deadline);
}

std::string directory_lock_holder() {
  struct stat locked {};
  const bool found = lock_by_file
                         ? ::fstatat(work_directory, kDirectoryLockFile.data(), &locked, AT_SYMLINK_NOFOLLOW) == 0
                         : ::fstat(work_directory, &locked) == 0;
  const long pid = found ? lock_holder_pid(locked) : 0;
  if (pid <= 0) return "";
  const std::string process = "/proc/" + std::to_string(pid);
  struct stat owner {};
  if (::stat(process.c_str(), &owner) != 0) return "";
  std::string command = contents_of(process + "/comm");
  if (!command.empty() && command.back() == '\n') command.pop_back();
  return "process " + std::to_string(pid) + (command.empty() ? "" : " (" + command + ")") + " of user " +
         user_name_of(owner.st_uid);
}

bool holds_directory_lock() { return lock_descriptor >= 0; }

void unlock_current_directory() {
  const SignalsHeld held;
  if (lock_descriptor < 0) return;
  if (lock_by_file) {
    ::unlinkat(work_directory, kDirectoryLockFile.data(), 0);
    ::close(lock_descriptor);
  } else {
    ::flock(lock_descriptor, LOCK_UN);
  }
  lock_descriptor = -1;
}

NewFile create_run_file(const std::string& name) {
  remove_name(name);
  const SignalsHeld held;
  const int fd = open_run_name(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kOwnerOnly);
  if (fd < 0) return {{}, Creation::kNotCreated};
  // A default ACL of the directory may have widened the mode given.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || ((info.st_mode & kGroupAndOthers) != 0 && ::fchmod(fd, kOwnerOnly) != 0)) {
    unlink_name(name);
    ::close(fd);
    return {{}, Creation::kNotOwnerOnly};
  }
  note(name);
  return {File(fd), Creation::kCreated};
}

File open_run_file(const std::string& name) {
  const int fd = open_run_name(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat info {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return {};
  }
  return File(fd);
}

File open_input(const std::string& name) {
  File file = opened(open_retrying(name, O_RDONLY));
  struct stat info {};
  if (file.valid() && ::fstat(descriptor(file), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return file;
}

unsigned mode_of(const File& file) {
  struct stat info {};
  return ::fstat(descriptor(file), &info) == 0 ? info.st_mode & 07777 : kOwnerOnly;
}

std::optional<unsigned> mode_of_own_regular_file(const std::string& name) {
  struct stat info {};
  if (!status_of_name(name, info) || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return std::nullopt;
  return info.st_mode & 07777;
}

bool names_file_in_current_directory(const std::string& path, std::string_view name) {
  const std::size_t slash = path.rfind('/');
  if (std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1) != name) return false;
  if (slash == std::string::npos) return true;
  // The directory with its slash: "/" for "/scwork".
  struct stat directory {
  }, current{};
  return ::stat(path.substr(0, slash + 1).c_str(), &directory) == 0 && ::stat(".", &current) == 0 &&
         directory.st_dev == current.st_dev && directory.st_ino == current.st_ino;
}

void remove_name(const std::string& name) {
  struct stat info {};
  if (status_of_name(name, info) && !S_ISDIR(info.st_mode)) unlink_name(name);
}

// The kernel copies between the files itself where it can, so the bytes
// never pass through this process: between files, and from a file to a
// pipe or a device (standard output) where copy_file_range cannot.
// Whatever it leaves (an error, a file it cannot copy, an end it may have
// misjudged) goes on through read and write from the offsets reached,
// which also tells a read error from a write error.
Transfer copy_contents(File& from, File& to) {
  auto kernel_copies = [&](auto copy) {
    bool copied = false;
    for (;;) {
      const ssize_t put = copy();
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return copied;
      copied = true;
    }
  };
  constexpr std::size_t kAtOnce = 1 << 30;
  if (!kernel_copies([&] { return ::copy_file_range(descriptor(from), nullptr, descriptor(to), nullptr, kAtOnce, 0); }))
    kernel_copies([&] { return ::sendfile(descriptor(to), descriptor(from), nullptr, kAtOnce); });
  return copy_in_blocks(from, to);
}

File standard_input() { return second_handle_of(STDIN_FILENO); }

File standard_output() { return output_was_closed ? File() : second_handle_of(STDOUT_FILENO); }

std::string temporary_directory() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

// --- What the shared part of the platform layer asks of this system ---

void CleanUpHeldOff::hold_off_clean_up() {
  if (holds_of_clean_up++ > 0) return;
  const sigset_t set = ending_signals();
  ::sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}

void CleanUpHeldOff::let_clean_up_in() {
  if (--holds_of_clean_up > 0) return;
  ::sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

std::size_t random_below(std::size_t bound) {
  std::random_device random;
  return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
}

SystemName system_name(const std::string& name) { return name; }

bool remove_system_name(const SystemName& name) { return unlink_name(name); }

bool rename_system_name(const SystemName& from, const SystemName& to) { return rename_name(from, to); }

File open_work_for_publishing(const SystemName& work_file) { return open_run_file(work_file); }

// The work file itself becomes the output. Nothing where the output is on
// another file system, or the rename crosses file systems after all (a
// bind mount): the text is copied then.
std::optional<Transfer> move_into_place(const File& work, const SystemName& work_file, const SystemName& output) {
  if (!on_file_system_of(work, directory_of(output))) return std::nullopt;
  if (!sync_to_disk(work)) return Transfer::kWriteFailed;
  const SignalsHeld held;
  if (!rename_name(work_file, output)) {
    if (errno == EXDEV) return std::nullopt;
    return Transfer::kWriteFailed;
  }
  forget(work_file);
  return Transfer::kDone;
}

// Without a name where the file system allows; elsewhere under a name of
// the platform's making.
CopyBeside create_copy_beside(const SystemName& output) {
  const std::string directory = directory_of(output);
  CopyBeside copy{opened(open_retrying(directory, O_TMPFILE | O_WRONLY, kOwnerOnly)), {}};
  if (!copy.file.valid()) {
    const SignalsHeld held;
    std::string temporary = directory + kTemporaryPrefix + "XXXXXX";
    copy.file = opened(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!copy.file.valid()) return {};
    note_made_up(temporary);
    copy.temporary = temporary;
  }
  return copy;
}

bool name_nameless_copy(const File& copy, const SystemName& output, SystemName& temporary) {
  return link_nameless(copy, directory_of(output), temporary);
}

File second_handle_of_copy(const File& copy) { return second_handle_of(descriptor(copy)); }

bool replace_with_copy(const SystemName& temporary, const SystemName& output) { return rename_name(temporary, output); }

bool sync_to_disk(const File& file) {
  int done = 0;
  do {
    done = ::fsync(descriptor(file));
  } while (done != 0 && errno == EINTR);
  return done == 0;
}

bool holds(const SystemName& name, const File& file) {
  struct stat at_name {
  }, opened_file{};
  return status_of_name(name, at_name) && ::fstat(descriptor(file), &opened_file) == 0 &&
         at_name.st_dev == opened_file.st_dev && at_name.st_ino == opened_file.st_ino;
}

bool open_to_readers(const File& published, const SystemName&, unsigned mode) {
  return ::fchmod(descriptor(published), static_cast<mode_t>(mode)) == 0;
}

File nameless_temporary_file() {
  const std::string directory = temporary_directory();
#if defined(O_TMPFILE)
  if (File file = opened(open_retrying(directory, O_TMPFILE | O_RDWR | O_EXCL, kOwnerOnly)); file.valid()) return file;
#endif
  std::string path = directory + "/veltrix-XXXXXX";
  const SignalsHeld held;
  File file = opened(::mkostemp(path.data(), O_CLOEXEC));  // owner-only: mode 0600
  if (file.valid()) ::unlink(path.c_str());
  return file;
}

}  // namespace veltrix::platform
