#include "driver/workfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veltrix {

namespace {

constexpr const char* kScrambleTemporaries[] = {"ps1.scr", "ps2.scr", "ps3.scr"};
constexpr const char* kUnscrambleTemporaries[] = {"psx.usr", "ps0.usr", "ps1.usr", "ps2.usr"};
constexpr const char* kWorkFiles[] = {kWorkFile, kWorkFileScr};

// The temporary that publish_file is writing, for the clean-up paths. Kept
// as a plain pointer so the signal handler can read it.
std::atomic<const char*> pending_output{nullptr};

template <std::size_t N>
void delete_all(const char* const (&names)[N]) {
  for (const char* name : names) delete_file(name);
}

void delete_everything() {
  delete_set(DeletionSet::kWorkFiles);
  delete_set(DeletionSet::kScrambleTemporaries);
  delete_set(DeletionSet::kUnscrambleTemporaries);
  if (const char* name = pending_output.load()) ::unlink(name);
}

[[noreturn]] void fail_everything(const char* what, const std::string& name) {
  delete_everything();
  std::printf("\n\nERROR - Cannot %s file - %s\n\n", what, name.c_str());
  std::fflush(stdout);
  std::exit(1);
}

void on_signal(int signal_number) {
  // Only async-signal-safe calls from here on.
  delete_everything();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

int open_for_copy(const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Streams `from_fd` into `to_fd`; names are for the messages. The kernel
// copies between the files itself where it can, so the bytes never pass
// through this process; whatever it leaves (an error, a file it cannot
// copy, an end it may have misjudged) goes on through read and write from
// the offsets reached, which also tells a read error from a write error.
void copy_bytes(int from_fd, const std::string& from, int to_fd, const std::string& to) {
  for (;;) {
    ssize_t put = ::copy_file_range(from_fd, nullptr, to_fd, nullptr, 1 << 30, 0);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
  }
  static unsigned char block[kBlockSize];
  for (;;) {
    ssize_t got = ::read(from_fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail_read(from);
    if (got == 0) return;
    if (!write_all(to_fd, block, static_cast<std::size_t>(got))) fail_write(to);
  }
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes `temporary`, an empty file of this run, another name of `from`:
// linked under a name of its own, then renamed over `temporary`, so the
// name never goes missing. The clean-up signals wait meanwhile, so the
// extra name cannot be left behind. False where the two cannot share the
// file.
bool link_in_place_of(const std::string& from, const std::string& temporary) {
  sigset_t blocked, before;
  sigemptyset(&blocked);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal_number);
  ::sigprocmask(SIG_BLOCK, &blocked, &before);
  std::string link_name = temporary + ".link";
  bool linked = ::link(from.c_str(), link_name.c_str()) == 0;
  if (linked && ::rename(link_name.c_str(), temporary.c_str()) != 0) {
    ::unlink(link_name.c_str());
    linked = false;
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  return linked;
}

mode_t default_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool is_work_file_name(std::string_view name) {
  for (const char* own : kWorkFiles)
    if (name == own) return true;
  for (const char* own : kScrambleTemporaries)
    if (name == own) return true;
  for (const char* own : kUnscrambleTemporaries)
    if (name == own) return true;
  return false;
}

void delete_file(const char* name) {
  struct stat info;
  if (::lstat(name, &info) == 0 && S_ISREG(info.st_mode)) ::unlink(name);
}

void delete_set(DeletionSet set) {
  switch (set) {
    case DeletionSet::kScrambleTemporaries: delete_all(kScrambleTemporaries); break;
    case DeletionSet::kUnscrambleTemporaries: delete_all(kUnscrambleTemporaries); break;
    case DeletionSet::kWorkFiles: delete_all(kWorkFiles); break;
  }
}

void fail(std::initializer_list<DeletionSet> sets, std::string_view message) {
  for (DeletionSet set : sets) delete_set(set);
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fflush(stdout);
  std::exit(1);
}

void fail_read(const std::string& name) { fail_everything("read", name); }
void fail_write(const std::string& name) { fail_everything("write", name); }

void finish_stage(TextFileReader& in, const std::string& in_name, TextFileWriter& out,
                  const std::string& out_name) {
  if (in.failed()) fail_read(in_name);
  in.close();
  if (!out.close()) fail_write(out_name);
}

void run_stage(const StageFiles& files, const std::function<void(ByteSource&, ByteSink&)>& body) {
  auto refuse = [&](std::string_view message) {
    if (files.cleanup) fail({*files.cleanup}, message);
    fail({}, message);
  };
  TextFileReader in(files.in);
  if (!in.is_open()) refuse(files.no_input);
  TextFileWriter out(files.out);
  if (!out.is_open()) {
    in.close();
    refuse(files.no_output);
  }
  body(in, out);
  finish_stage(in, files.in, out, files.out);
  if (files.delete_input) delete_file(files.in.c_str());
}

CopyResult copy_file(const std::string& from, const std::string& to) {
  int from_fd = open_for_copy(from, O_RDONLY, 0);
  if (from_fd < 0) return CopyResult::kNoSource;
  int to_fd = open_for_copy(to, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (to_fd < 0) fail_write(to);
  ::fchmod(to_fd, S_IRUSR | S_IWUSR);
  copy_bytes(from_fd, from, to_fd, to);
  ::close(from_fd);
  if (::close(to_fd) != 0) fail_write(to);
  return CopyResult::kCopied;
}

void move_work_file(const char* from, const char* to) {
  // Removed first: a rename over an existing file makes ext4 start writing
  // the renamed file to disk at once, and a work file needs no such care.
  delete_file(to);
  if (::rename(from, to) != 0) fail_write(to);
}

void publish_file(const std::string& from, const std::string& to) {
  struct stat old_file;
  mode_t mode = ::stat(to.c_str(), &old_file) == 0 ? (old_file.st_mode & 07777) : default_mode();

  std::string temporary = directory_of(to) + "/.Veltrix-XXXXXX";
  // The clean-up signals wait until the temporary's name is noted, or one
  // arriving just after its creation would leave it behind.
  sigset_t blocked, before;
  sigemptyset(&blocked);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal_number);
  ::sigprocmask(SIG_BLOCK, &blocked, &before);
  int to_fd = ::mkstemp(temporary.data());
  if (to_fd >= 0) pending_output.store(temporary.c_str());
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (to_fd < 0) fail_write(to);

  // On the same file system the temporary becomes a second name of `from`
  // itself, and nothing is copied; elsewhere the bytes are copied into it.
  if (link_in_place_of(from, temporary)) {
    ::close(to_fd);
    to_fd = open_for_copy(temporary, O_RDONLY, 0);
    if (to_fd < 0) fail_write(to);
  } else {
    int from_fd = open_for_copy(from, O_RDONLY, 0);
    if (from_fd < 0) fail_read(from);
    copy_bytes(from_fd, from, to_fd, to);
    ::close(from_fd);
  }
  if (::fchmod(to_fd, mode) != 0 || ::fsync(to_fd) != 0 || ::close(to_fd) != 0) fail_write(to);
  if (::rename(temporary.c_str(), to.c_str()) != 0) fail_write(to);
  pending_output.store(nullptr);
}

void lock_current_directory() {
  // Left open on purpose: the lock lasts as long as the process.
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void clean_up_on_signals() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
}

}  // namespace veltrix
