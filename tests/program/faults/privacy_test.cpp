// What a run keeps from other users and other processes: the password is
// gone from the argument list before the first byte reaches the screen, the
// process gives no core and no access to its memory, the copies of the text
// it works on are the owner's alone, and the output has the input's mode,
// never wider than what the user had there, under no other name.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "program/faults/fault_support.h"

namespace veltrix::testing::faults {
namespace {

std::string contents_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::perms permissions_of(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

std::optional<uid_t> as_run_user() {
  return run_user() == ::geteuid() ? std::nullopt : std::optional<uid_t>(run_user());
}

// Standard output is a pipe that is full before the run starts, so the
// run blocks in its first write to the screen, the title.
TEST(Privacy, PasswordIsGoneBeforeTheFirstByteReachesTheScreen) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", letter());
  int screen[2];
  ASSERT_EQ(::pipe2(screen, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string filler(4096, 'x');
  while (::write(screen[1], filler.data(), filler.size()) > 0) {
  }
  ASSERT_EQ(::fcntl(screen[1], F_SETFL, 0), 0);  // the run's writes block

  const std::optional<uid_t> user = as_run_user();
  give(dir.path(), run_user());
  Running run(dir.path(), {"-s", "86421357", "LETTER.TXT"}, {.user = user, .standard_output = screen[1]});
  ::close(screen[1]);
  const std::string proc = "/proc/" + std::to_string(run.pid());
  // The word in the password's place, once the program runs: not one of
  // its digits may stay.
  auto password_word = [](const std::string& cmdline) {
    const std::size_t operation_end = cmdline.find('\0', cmdline.find('\0') + 1);
    if (operation_end == std::string::npos) return std::string();
    return cmdline.substr(operation_end + 1, cmdline.find('\0', operation_end + 1) - operation_end - 1);
  };
  std::string seen;
  for (int tries = 0; tries < 1000; ++tries) {  // until the program runs and has read its arguments
    seen = contents_of(proc + "/cmdline");
    if (seen.starts_with(VELTRIX_PROGRAM) && password_word(seen).find_first_of("0123456789") == std::string::npos)
      break;
    ::usleep(2000);
  }
  EXPECT_EQ(seen.find("86421357"), std::string::npos) << "the password is still in the argument list";
  EXPECT_EQ(password_word(seen).find_first_of("0123456789"), std::string::npos)
      << "a part of the password is still in the argument list: " << password_word(seen);
  EXPECT_NE(seen.find("LETTER.TXT"), std::string::npos);
  EXPECT_FALSE(run.ended()) << "the title's write did not block";
  EXPECT_NE(contents_of(proc + "/limits").find("Max core file size        0                    0"), std::string::npos)
      << contents_of(proc + "/limits");
  if (user) {
    // Not dumpable: the process's files in /proc are root's, not the user's.
    struct stat environment {};
    ASSERT_EQ(::stat((proc + "/environ").c_str(), &environment), 0);
    EXPECT_EQ(environment.st_uid, 0u);
  }
  EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER.TXT"})) << "a file was touched before the title";

  char block[65536];
  while (::read(screen[0], block, sizeof block) > 0) {
  }
  ::close(screen[0]);
  const Outcome outcome = run.wait();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER.SCR", "LETTER.TXT"}));
}

TEST(Privacy, WorkFilesAreTheOwnersAlone) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", letter());
  fs::permissions(dir / "LETTER.TXT", fs::perms::all);
  // An invalid operation word leaves its copy of the text behind.
  EXPECT_EQ(Running(dir.path(), {"-x", kPassword, "LETTER.TXT"}, {.umask = 0}).wait().status, 1);
  EXPECT_EQ(permissions_of(dir / "scwork"), fs::perms::owner_read | fs::perms::owner_write);
}

// The output's permission bits are the input's without set-ID and sticky
// bits, whatever the umask, and never wider than those of a regular file of
// the user's own that held the output name; another user's file, or a link,
// there lends nothing. The same on another file system, where the output
// is a copy, when one can be mounted.
TEST(Privacy, OutputHasTheInputsModeNeverWiderThanTheUsersOldOutput) {
  enum class Old { kNone, kOwn, kOthers, kLinkToOwn };
  struct Case {
    mode_t input, umask;
    Old old;
    mode_t old_mode, expected;
  };
  const Case cases[] = {
      {0644, 022, Old::kNone, 0, 0644},         {0644, 077, Old::kNone, 0, 0644},
      {0600, 022, Old::kNone, 0, 0600},         {0664, 002, Old::kNone, 0, 0664},
      {06755, 022, Old::kNone, 0, 0755},        {01640, 077, Old::kNone, 0, 0640},
      {0644, 022, Old::kOwn, 0600, 0600},       {0600, 022, Old::kOwn, 0666, 0600},
      {0664, 022, Old::kOwn, 0644, 0644},       {0644, 022, Old::kOwn, 06755, 0644},
      {0640, 022, Old::kOthers, 0666, 0640},    {0640, 022, Old::kOthers, 0600, 0640},
      {0640, 022, Old::kLinkToOwn, 0600, 0640}, {0640, 022, Old::kLinkToOwn, 0666, 0640},
  };
  const uid_t user = run_user();
  const bool two_users = second_user_refusal().empty();
  ScratchDir dir;
  give(dir.path(), user);
  std::vector<std::string> places = {"."};
  std::optional<Tmpfs> disk;
  if (private_mounts().empty()) {
    fs::create_directory(dir / "OTHER");
    disk.emplace(dir / "OTHER", 1 << 20);
    give(dir / "OTHER", user);
    places.push_back("OTHER");
  }
  for (const std::string& place : places) {
    for (const std::string op : {"-s", "-u"}) {
      for (const Case& c : cases) {
        if (c.old == Old::kOthers && !two_users) continue;
        SCOPED_TRACE(place + " " + op + " input " + std::to_string(c.input) + " umask " + std::to_string(c.umask) +
                     " old " + std::to_string(static_cast<int>(c.old)) + " " + std::to_string(c.old_mode));
        const fs::path here = dir / place;
        const fs::path input = here / (op == "-s" ? "LETTER.TXT" : "LETTER.SCR");
        const fs::path output = here / (op == "-s" ? "LETTER.SCR" : "LETTER");
        if (op == "-s") write_file(input, letter());
        // Unscrambling reads the LETTER.SCR the scramble before it wrote.
        give(input, user);
        ASSERT_EQ(::chmod(input.c_str(), c.input), 0);
        fs::remove(output);
        fs::remove(here / "KEEP");
        if (c.old != Old::kNone) {
          const fs::path old_file = c.old == Old::kLinkToOwn ? here / "KEEP" : output;
          write_file(old_file, "an old output\n");
          give(old_file, c.old == Old::kOthers ? kOtherUser : user);
          ASSERT_EQ(::chmod(old_file.c_str(), c.old_mode), 0);
          if (c.old == Old::kLinkToOwn) fs::create_symlink("KEEP", output);
        }
        const Outcome run = Running(dir.path(), {op, kPassword, (fs::path(place) / "LETTER.TXT").string()},
                                    {.user = as_run_user(), .umask = c.umask})
                                .wait();
        ASSERT_EQ(run.status, 0) << run.after_banner;
        struct stat made {};
        ASSERT_EQ(::lstat(output.c_str(), &made), 0);
        EXPECT_TRUE(S_ISREG(made.st_mode));
        EXPECT_EQ(made.st_uid, user);
        EXPECT_EQ(made.st_mode & 07777, c.expected);
        if (c.old == Old::kLinkToOwn) {
          EXPECT_EQ(read_file(here / "KEEP"), "an old output\n");
        }
      }
    }
  }
}

// Another user's process that lists `directories` and opens every entry
// but `skipped`, over and over as fast as it can, and notes each name whose
// first bytes hold `text`. Only system calls after the fork.
class Poller {
 public:
  Poller(const std::vector<fs::path>& directories, const std::string& text, const Names& skipped) {
    if (::pipe2(report_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> paths;
    for (const fs::path& directory : directories) paths.push_back(directory.string());
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(report_[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(1);
      watch(paths, text, skipped);
    }
    ::close(report_[1]);
  }
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;
  Poller(Poller&&) = delete;
  Poller& operator=(Poller&&) = delete;
  ~Poller() = default;

  // Stops the poller; each name it found, once per find.
  std::string stop() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::string found;
    char block[4096];
    for (ssize_t got = 0; (got = ::read(report_[0], block, sizeof block)) > 0;)
      found.append(block, static_cast<std::size_t>(got));
    ::close(report_[0]);
    return found;
  }

 private:
  [[noreturn]] void watch(const std::vector<std::string>& paths, const std::string& text, const Names& skipped) {
    static char entries[65536], first_bytes[65536];
    for (;;) {
      for (const std::string& path : paths) {
        const int directory = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
        if (directory < 0) continue;
        for (long got = 0; (got = ::syscall(SYS_getdents64, directory, entries, sizeof entries)) > 0;) {
          for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            bool skip = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
            for (const std::string& s : skipped) skip = skip || s == name;
            if (skip) continue;
            const int fd = ::openat(directory, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
            if (fd < 0) continue;
            const ssize_t size = ::read(fd, first_bytes, sizeof first_bytes);
            ::close(fd);
            if (size > 0 && ::memmem(first_bytes, static_cast<std::size_t>(size), text.data(), text.size())) {
              // A report lost to a full pipe only loses a find.
              const bool reported =
                  ::write(report_[1], name, std::strlen(name)) > 0 && ::write(report_[1], "\n", 1) > 0;
              (void)reported;
            }
          }
        }
        ::close(directory);
      }
    }
  }

  pid_t pid_ = -1;
  int report_[2] = {-1, -1};
};

// Another user lists and opens every entry throughout large unscrambles in
// a shared directory, with the output in place there and, where one can be
// mounted, on another file system: the text is never readable but under
// the output's own name.
TEST(Privacy, NoOtherNameOfTheTextIsEverReadable) {
  if (const std::string why = second_user_refusal(); !why.empty()) GTEST_SKIP() << why;
  std::string text;
  for (int n = 0; text.size() < 12'000'000; ++n) text += letter() + "Letter " + std::to_string(n) + ".\n";
  ScratchDir root;
  const fs::path dir = root / "shared";
  fs::create_directory(dir);
  make_sticky_shared(dir);
  std::vector<fs::path> directories = {dir};
  std::optional<Tmpfs> disk;
  if (private_mounts().empty()) {
    fs::create_directory(dir / "OTHER");
    disk.emplace(dir / "OTHER", 64 << 20);
    make_sticky_shared(dir / "OTHER");
    directories.push_back(dir / "OTHER");
  }
  write_file(dir / "LONG.TXT", text);
  give(dir / "LONG.TXT", kUser);
  fs::permissions(dir / "LONG.TXT",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(Running(dir, {"-s", kPassword, "LONG.TXT"}, {.user = kUser}).wait().status, 0);
  fs::remove(dir / "LONG.TXT");
  if (disk) fs::copy_file(dir / "LONG.SCR", dir / "OTHER/LONG.SCR");

  Poller poller(directories, "Dear Ruth", {"LONG"});
  for (int attempt = 0; attempt < 3; ++attempt) {
    for (const std::string name : {"LONG", "OTHER/LONG"}) {
      if (name == "OTHER/LONG" && !disk) continue;
      fs::remove(dir / name);
      const Outcome run = Running(dir, {"-u", kPassword, name}, {.user = kUser}).wait();
      EXPECT_EQ(run.status, 0) << name << ": " << run.after_banner;
      EXPECT_EQ(permissions_of(dir / name),
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
  }
  EXPECT_EQ(poller.stop(), "") << "another user read the text under these names";
  EXPECT_TRUE(read_file(dir / "LONG") == with_crlf(text));
}

enum class UnderLimit { kNotLoaded, kCompleted, kRefused };

// One run under an address-space limit (`ulimit -v`) of `limit` bytes,
// with core dumps allowed: one that starts completes, or ends with the
// memory message and status 1, never by an abort, and leaves no core
// (which would hold the password) or other file. The message goes where
// the run's messages go: standard error before the screen is made, and
// always for the filter.
UnderLimit run_under_limit(rlim_t limit, bool filter) {
  SCOPED_TRACE(std::to_string(limit >> 10) + " KiB");
  const std::string not_enough = "\nERROR - Not enough memory.\n\n";
  ScratchDir dir, errors_dir;
  write_file(dir / "LETTER.TXT", letter());
  const fs::path errors = errors_dir / "errors";
  const int error_file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int input = ::open((dir / "LETTER.TXT").c_str(), O_RDONLY | O_CLOEXEC);
  if (error_file < 0 || input < 0) throw std::runtime_error("cannot open the run's streams");
  Running run(
      dir.path(), {"-s", "86421357", filter ? "-" : "LETTER.TXT"},
      {.address_space_limit = limit, .core_dumps = true, .standard_input = input, .standard_error = error_file});
  ::close(error_file);
  ::close(input);
  const Outcome outcome = run.wait();
  const std::string messages = read_file(errors);
  // The system could not load the program (the program never ends so).
  if (outcome.status == 127 && outcome.output.empty()) return UnderLimit::kNotLoaded;
  if (outcome.status == 0) {
    EXPECT_EQ(entries_of(dir.path()), filter ? Names{"LETTER.TXT"} : (Names{"LETTER.SCR", "LETTER.TXT"}));
    return UnderLimit::kCompleted;
  }
  EXPECT_EQ(outcome.status, 1) << outcome.output << messages;
  const bool on_screen = !filter && outcome.output.ends_with(not_enough) && messages.empty();
  const bool before_screen = outcome.output.empty() && messages == not_enough;
  EXPECT_TRUE(on_screen || before_screen) << outcome.output << messages;
  EXPECT_EQ(entries_of(dir.path()), Names{"LETTER.TXT"});
  return UnderLimit::kRefused;
}

// From the lowest limit the program is loaded under (found to the page:
// right above it the runtime itself is short of memory), in steps of
// 100 KiB, up to where the run has room.
TEST(Privacy, RunsShortOfMemoryFromTheStartEndCleanlyWithoutACore) {
  if (kSanitized) GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here";
  constexpr rlim_t kPage = 4 << 10;
  for (const bool filter : {false, true}) {
    SCOPED_TRACE(filter ? "the filter" : "the file form");
    rlim_t not_loaded = 1 << 20, loaded = 64 << 20;
    ASSERT_EQ(run_under_limit(not_loaded, filter), UnderLimit::kNotLoaded);
    ASSERT_NE(run_under_limit(loaded, filter), UnderLimit::kNotLoaded);
    while (loaded - not_loaded > kPage) {
      const rlim_t middle = (not_loaded + loaded) / 2 / kPage * kPage;
      (run_under_limit(middle, filter) == UnderLimit::kNotLoaded ? not_loaded : loaded) = middle;
    }
    int completed = 0;
    for (rlim_t limit = loaded; limit <= 64 << 20 && completed < 2; limit += 100 << 10)
      if (run_under_limit(limit, filter) == UnderLimit::kCompleted) ++completed;
    EXPECT_EQ(completed, 2) << "no limit left room enough";
  }
}

}  // namespace
}  // namespace veltrix::testing::faults
