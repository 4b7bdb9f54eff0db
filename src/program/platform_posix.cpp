// The platform layer on POSIX systems.
#include "program/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace veltrix::platform {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

int descriptor(const File& file) { return static_cast<int>(file.handle()); }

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

File open_retrying(const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? File() : File(fd);
}

// The temporary that publish is writing, for the clean-up; a plain pointer
// so the signal handler can read it.
std::atomic<const char*> pending_output{nullptr};
void (*signal_clean_up)() = nullptr;

void on_ending_signal(int signal_number) {
  // Only calls that are safe in a signal handler from here on.
  if (signal_clean_up) signal_clean_up();
  if (const char* name = pending_output.load()) ::unlink(name);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// The ending signals wait while it lives.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal_number : kEndingSignals) sigaddset(&blocked, signal_number);
    ::sigprocmask(SIG_BLOCK, &blocked, &before_);
  }
  ~EndingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes `temporary`, an empty file of this run, another name of `from`:
// linked under a name of its own, then renamed over `temporary`, so the
// name never goes missing. False where the two cannot share the file.
bool link_in_place_of(const std::string& from, const std::string& temporary) {
  const EndingSignalsHeld held;
  const std::string link_name = temporary + ".link";
  bool linked = ::link(from.c_str(), link_name.c_str()) == 0;
  if (linked && ::rename(link_name.c_str(), temporary.c_str()) != 0) {
    ::unlink(link_name.c_str());
    linked = false;
  }
  return linked;
}

mode_t default_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

std::ptrdiff_t File::read(void* data, std::size_t size) {
  ssize_t got;
  do {
    got = ::read(descriptor(*this), data, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool File::write_all(const void* data, std::size_t size) { return write_all_to(descriptor(*this), data, size); }

std::uint64_t File::size() const {
  struct stat info;
  return ::fstat(descriptor(*this), &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

std::uint64_t File::offset() const {
  const off_t at = ::lseek(descriptor(*this), 0, SEEK_CUR);
  return at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

bool File::close() {
  if (!valid()) return true;
  const bool closed = ::close(descriptor(*this)) == 0;
  handle_ = kNone;
  return closed;
}

File create_run_file(const std::string& name) {
  File file = open_retrying(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  // A file that already existed keeps its mode through O_CREAT; the work
  // files hold the user's text, so they are owner-only whatever was there.
  if (file.valid()) ::fchmod(descriptor(file), S_IRUSR | S_IWUSR);
  return file;
}

File open_run_file(const std::string& name) { return open_retrying(name, O_RDONLY); }

File open_user_file(const std::string& name) {
  File file = open_retrying(name, O_RDONLY);
  struct stat info;
  if (file.valid() && ::fstat(descriptor(file), &info) == 0 && S_ISDIR(info.st_mode)) return File();
  return file;
}

void remove_file(const char* name) {
  struct stat info;
  if (::lstat(name, &info) == 0 && S_ISREG(info.st_mode)) ::unlink(name);
}

bool move_run_file(const std::string& from, const std::string& to) {
  // Removed first: a rename over an existing file makes ext4 start writing
  // the renamed file to disk at once, and a work file needs no such care.
  remove_file(to.c_str());
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// The kernel copies between the files itself where it can, so the bytes
// never pass through this process; whatever it leaves (an error, a file it
// cannot copy, an end it may have misjudged) goes on through read and
// write from the offsets reached, which also tells a read error from a
// write error.
bool same_directory(const std::string& a, const std::string& b) {
  struct stat first, second;
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

CopyResult copy_contents(File& from, File& to) {
  for (;;) {
    const ssize_t put = ::copy_file_range(descriptor(from), nullptr, descriptor(to), nullptr, 1 << 30, 0);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
  }
  constexpr std::size_t kCopyBlock = 512 * 1024;
  std::unique_ptr<unsigned char[]> block(new unsigned char[kCopyBlock]);
  for (;;) {
    const std::ptrdiff_t got = from.read(block.get(), kCopyBlock);
    if (got < 0) return CopyResult::kReadFailed;
    if (got == 0) return CopyResult::kCopied;
    if (!to.write_all(block.get(), static_cast<std::size_t>(got))) return CopyResult::kWriteFailed;
  }
}

Permissions permissions_of(const File& /*input*/) { return {}; }

PublishResult publish(const std::string& result, const std::string& output, Permissions /*permissions*/) {
  struct stat old_file;
  const mode_t mode = ::stat(output.c_str(), &old_file) == 0 ? (old_file.st_mode & 07777) : default_mode();

  std::string temporary = directory_of(output) + "/.Veltrix-XXXXXX";
  int to_fd;
  {
    // The ending signals wait until the temporary's name is noted, or one
    // arriving just after its creation would leave it behind.
    const EndingSignalsHeld held;
    to_fd = ::mkstemp(temporary.data());
    if (to_fd >= 0) pending_output.store(temporary.c_str());
  }
  if (to_fd < 0) return PublishResult::kWriteFailed;
  File to(to_fd);
  // Whatever ends the publishing short takes the temporary with it.
  struct Leftover {
    const std::string& name;
    ~Leftover() {
      if (pending_output.exchange(nullptr)) ::unlink(name.c_str());
    }
  } leftover{temporary};

  // On the same file system the temporary becomes a second name of the
  // result itself, and nothing is copied; elsewhere the bytes are copied.
  if (link_in_place_of(result, temporary)) {
    to.close();
    to = open_retrying(temporary, O_RDONLY);
    if (!to.valid()) return PublishResult::kWriteFailed;
  } else {
    File from = open_run_file(result);
    if (!from.valid()) return PublishResult::kReadFailed;
    switch (copy_contents(from, to)) {
      case CopyResult::kCopied: break;
      case CopyResult::kReadFailed: return PublishResult::kReadFailed;
      case CopyResult::kWriteFailed: return PublishResult::kWriteFailed;
    }
  }
  if (::fchmod(descriptor(to), mode) != 0 || ::fsync(descriptor(to)) != 0 || !to.close())
    return PublishResult::kWriteFailed;
  if (::rename(temporary.c_str(), output.c_str()) != 0) return PublishResult::kWriteFailed;
  pending_output.store(nullptr);
  return PublishResult::kPublished;
}

bool lock_current_directory(std::string_view /*waiting*/) {
  // Left open on purpose: the lock lasts as long as the process.
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  return true;
}

void clean_up_on_ending_signals(void (*clean_up)()) {
  signal_clean_up = clean_up;
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kEndingSignals) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : kEndingSignals) ::sigaction(signal_number, &action, nullptr);
}

void prepare_process() {
  // A file-size limit or a closed pipe must fail the write, not kill the
  // run mid-file.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

void hide_argument(char* word) {
  for (volatile char* p = word; *p != '\0'; ++p) *p = 'x';
}

namespace {
int descriptor_of(Stream stream) { return stream == Stream::kOutput ? STDOUT_FILENO : STDERR_FILENO; }

// The private directory's path, for its removal; fixed in size so the
// signal handler can read it.
char private_directory[4096] = {};
}  // namespace

bool is_terminal(Stream stream) { return ::isatty(descriptor_of(stream)) != 0; }

void show(Stream stream, std::string_view text) { write_all_to(descriptor_of(stream), text.data(), text.size()); }

void clear_screen(Stream stream) { show(stream, "\x1b[2J\x1b[H"); }

File standard_input() {
  const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? File() : File(fd);
}

File standard_output() {
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? File() : File(fd);
}

bool enter_private_directory() {
  const char* base = std::getenv("TMPDIR");
  std::string path = std::string(base && *base ? base : "/tmp") + "/veltrix-XXXXXX";
  if (path.size() >= sizeof private_directory) return false;
  char* made = ::mkdtemp(path.data());  // owner-only: mode 0700
  if (!made) return false;
  // An absolute path, so the directory can be removed from anywhere.
  char* absolute = ::realpath(made, nullptr);
  if (!absolute || std::strlen(absolute) >= sizeof private_directory) {
    std::free(absolute);
    ::rmdir(made);
    return false;
  }
  {
    const EndingSignalsHeld held;
    std::strcpy(private_directory, absolute);
  }
  std::free(absolute);
  if (::chdir(private_directory) != 0) {
    remove_private_directory();
    return false;
  }
  return true;
}

void remove_private_directory() {
  if (private_directory[0] != '\0') ::rmdir(private_directory);
}

unsigned clock_seed() { return static_cast<unsigned>(std::time(nullptr)); }

}  // namespace veltrix::platform
