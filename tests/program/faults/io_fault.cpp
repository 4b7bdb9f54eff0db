// Preloaded into the program by the fault tests: makes the I/O on one
// chosen file fail as a failing disk would, whoever the caller is (root
// included). VELTRIX_IO_FAULT="KIND NAME N": the N-th file named NAME (its
// last path component; a NAME ending in '*' matches by prefix) that is
//   write  gets ENOSPC on its first write,
//   read   gets EIO on its first read,
//   fsync  gets EIO when it is flushed,
//   close  gets EIO when it is closed (a write the system had put off
//          failed), after the close itself,
// counting files by their first write or read at offset 0 (or their fsync
// or close). Every later call on the same file fails too. Two kinds go by
// the name alone, every call counting:
//   open   gets EACCES when opened for reading only,
//   rename gets EIO when something is renamed to it,
//   tmpfile gets EOPNOTSUPP when a nameless file is opened in it (as on a
//          file system without them),
//   link   gets ENOENT when a link by path is made at it (as without a
//          mounted /proc); a link of a descriptor itself still works,
//   fchmod gets EPERM when its mode is changed (as on a file system that
//          keeps no modes), counting files by their name when that is
//          done,
//   displace lets a rename to it go through, then puts a file of its own
//          at the name, as another process renaming there at once would.
// Two are transient, as a flaky disk or link is: only the N-th call fails,
// counting every call on files of that name, and every other call works:
//   write-once gets EIO on that write,
//   read-once  gets EIO on that read.
// Names are met through open and openat, rename and renameat alike. One
// kind goes by no name (give any, e.g. "dirlock . 1"):
//   dirlock gets EOPNOTSUPP on every flock of a directory, as on a file
//          system that locks no directories (NFS).
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

enum class Kind {
  kNone,
  kWrite,
  kRead,
  kFsync,
  kClose,
  kOpen,
  kRename,
  kTmpfile,
  kLink,
  kFchmod,
  kDisplace,
  kWriteOnce,
  kReadOnce,
  kDirectoryLock
};

struct Fault {
  Kind kind = Kind::kNone;
  char name[256] = {};
  int nth = 1;
  int seen = 0;
  bool struck = false;
  dev_t device = 0;
  ino_t inode = 0;
};

Fault& fault() {
  static Fault f = [] {
    Fault parsed;
    const char* spec = getenv("VELTRIX_IO_FAULT");
    char kind[16] = {};
    if (spec && sscanf(spec, "%15s %255s %d", kind, parsed.name, &parsed.nth) == 3) {
      if (strcmp(kind, "write") == 0) parsed.kind = Kind::kWrite;
      if (strcmp(kind, "read") == 0) parsed.kind = Kind::kRead;
      if (strcmp(kind, "fsync") == 0) parsed.kind = Kind::kFsync;
      if (strcmp(kind, "close") == 0) parsed.kind = Kind::kClose;
      if (strcmp(kind, "open") == 0) parsed.kind = Kind::kOpen;
      if (strcmp(kind, "rename") == 0) parsed.kind = Kind::kRename;
      if (strcmp(kind, "tmpfile") == 0) parsed.kind = Kind::kTmpfile;
      if (strcmp(kind, "link") == 0) parsed.kind = Kind::kLink;
      if (strcmp(kind, "dirlock") == 0) parsed.kind = Kind::kDirectoryLock;
      if (strcmp(kind, "fchmod") == 0) parsed.kind = Kind::kFchmod;
      if (strcmp(kind, "displace") == 0) parsed.kind = Kind::kDisplace;
      if (strcmp(kind, "write-once") == 0) parsed.kind = Kind::kWriteOnce;
      if (strcmp(kind, "read-once") == 0) parsed.kind = Kind::kReadOnce;
    }
    return parsed;
  }();
  return f;
}

bool path_is_target(const char* path) {
  const char* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  const char* name = fault().name;
  size_t length = strlen(name);
  if (length > 0 && name[length - 1] == '*') return strncmp(base, name, length - 1) == 0;
  return strcmp(base, name) == 0;
}

bool names_target(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t size = readlink(link, path, sizeof path - 1);
  if (size <= 0) return false;
  path[size] = '\0';
  return path_is_target(path);
}

// Whether this call naming `path` fails: the N-th call of `kind` on the
// target name, and every one after it.
bool strikes_name(Kind kind, const char* path) {
  Fault& f = fault();
  if (f.kind != kind || !path_is_target(path)) return false;
  if (!f.struck && ++f.seen == f.nth) f.struck = true;
  return f.struck;
}

bool is_struck_file(int fd) {
  struct stat info {};
  return fault().struck && fstat(fd, &info) == 0 && info.st_dev == fault().device && info.st_ino == fault().inode;
}

// Whether this call on `fd` fails: the file was struck before, or this is
// the first touch of the N-th target file.
bool strikes(Kind kind, int fd, bool counts_at_start) {
  Fault& f = fault();
  if (f.kind != kind) return false;
  if (is_struck_file(fd)) return true;
  if (f.struck || !names_target(fd)) return false;
  if (counts_at_start && lseek(fd, 0, SEEK_CUR) != 0) return false;
  if (++f.seen != f.nth) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  f.struck = true;
  f.device = info.st_dev;
  f.inode = info.st_ino;
  return true;
}

// Whether this call on `fd` is the one transient failure: the N-th call of
// `kind` on files of the target name.
bool strikes_once(Kind kind, int fd) {
  Fault& f = fault();
  if (f.kind != kind || f.struck || !names_target(fd)) return false;
  f.struck = ++f.seen == f.nth;
  return f.struck;
}

// What a displacing process leaves at the name.
constexpr char kDisplacing[] = "another process's file\n";

template <typename Function>
Function next(const char* symbol) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

// A copy inside the kernel would pass the chosen file by; refused, the
// caller goes on with read and write, which meet the fault.
bool passes_the_target(int in_fd, int out_fd) {
  const Fault& f = fault();
  return ((f.kind == Kind::kRead || f.kind == Kind::kReadOnce) && names_target(in_fd)) ||
         ((f.kind == Kind::kWrite || f.kind == Kind::kWriteOnce) && names_target(out_fd));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (strikes(Kind::kWrite, fd, true)) {
    errno = ENOSPC;
    return -1;
  }
  if (strikes_once(Kind::kWriteOnce, fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, data, size);
}

ssize_t read(int fd, void* data, size_t size) {
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  if (strikes(Kind::kRead, fd, true) || strikes_once(Kind::kReadOnce, fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, data, size);
}

int fsync(int fd) {
  static auto real = next<int (*)(int)>("fsync");
  if (strikes(Kind::kFsync, fd, false)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

int close(int fd) {
  static auto real = next<int (*)(int)>("close");
  const bool struck = strikes(Kind::kClose, fd, false);
  const int closed = real(fd);
  if (struck && closed == 0) {
    errno = EIO;
    return -1;
  }
  return closed;
}

// The fault of an open of `path`, or 0.
int open_fault(const char* path, int flags) {
  if ((flags & O_ACCMODE) == O_RDONLY && strikes_name(Kind::kOpen, path)) return EACCES;
  if ((flags & O_TMPFILE) == O_TMPFILE && strikes_name(Kind::kTmpfile, path)) return EOPNOTSUPP;
  return 0;
}

int open(const char* path, int flags, ...) {
  static auto real = next<int (*)(const char*, int, ...)>("open");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
  va_end(arguments);
  if (const int error = open_fault(path, flags); error != 0) {
    errno = error;
    return -1;
  }
  return real(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
  va_end(arguments);
  if (const int error = open_fault(path, flags); error != 0) {
    errno = error;
    return -1;
  }
  return real(directory, path, flags, mode);
}

// After a rename to a displaced name: another file takes the name at once.
static void displace_if_struck(int directory, const char* to) {
  if (!strikes_name(Kind::kDisplace, to)) return;
  static auto real_write = next<ssize_t (*)(int, const void*, size_t)>("write");
  static auto real_close = next<int (*)(int)>("close");
  static auto real_renameat = next<int (*)(int, const char*, int, const char*)>("renameat");
  char beside[4096];
  snprintf(beside, sizeof beside, "%s.displacing", to);
  const int fd = ::openat(directory, beside, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  real_write(fd, kDisplacing, sizeof kDisplacing - 1);
  real_close(fd);
  real_renameat(directory, beside, directory, to);
}

int rename(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("rename");
  if (strikes_name(Kind::kRename, to)) {
    errno = EIO;
    return -1;
  }
  const int renamed = real(from, to);
  if (renamed == 0) displace_if_struck(AT_FDCWD, to);
  return renamed;
}

int fchmod(int fd, mode_t mode) {
  static auto real = next<int (*)(int, mode_t)>("fchmod");
  if (fault().kind == Kind::kFchmod && names_target(fd)) {
    Fault& f = fault();
    if (!f.struck && ++f.seen == f.nth) f.struck = true;
    if (f.struck) {
      errno = EPERM;
      return -1;
    }
  }
  return real(fd, mode);
}

int renameat(int from_directory, const char* from, int to_directory, const char* to) {
  static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  if (strikes_name(Kind::kRename, to)) {
    errno = EIO;
    return -1;
  }
  const int renamed = real(from_directory, from, to_directory, to);
  if (renamed == 0) displace_if_struck(to_directory, to);
  return renamed;
}

int flock(int fd, int operation) {
  static auto real = next<int (*)(int, int)>("flock");
  struct stat info = {};
  if (fault().kind == Kind::kDirectoryLock && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real(fd, operation);
}

int linkat(int from_directory, const char* from, int to_directory, const char* to, int flags) {
  static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  if ((flags & AT_EMPTY_PATH) == 0 && strikes_name(Kind::kLink, to)) {
    errno = ENOENT;
    return -1;
  }
  return real(from_directory, from, to_directory, to, flags);
}

ssize_t copy_file_range(int in_fd, off_t* in_offset, int out_fd, off_t* out_offset, size_t size, unsigned flags) {
  static auto real = next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range");
  if (passes_the_target(in_fd, out_fd)) {
    errno = EXDEV;
    return -1;
  }
  return real(in_fd, in_offset, out_fd, out_offset, size, flags);
}

ssize_t sendfile(int out_fd, int in_fd, off_t* offset, size_t size) {
  static auto real = next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
  if (passes_the_target(in_fd, out_fd)) {
    errno = EINVAL;
    return -1;
  }
  return real(out_fd, in_fd, offset, size);
}

}  // extern "C"
