// The filter under what a pipe alone cannot show: where TMPDIR points, a
// standard output whose close fails, and signals that arrive while the
// filter still reads its input.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "program/faults/fault_support.h"

namespace veltrix::testing::faults {
namespace {

std::string cannot_write(const std::string& name) { return "\n\nERROR - Cannot write file - " + name + "\n\n"; }

// Standard error in a file of the test's, read back after the run.
struct ErrorsFile {
  explicit ErrorsFile(const fs::path& where)
      : path(where), fd(::open(where.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  ~ErrorsFile() { ::close(fd); }
  ErrorsFile(const ErrorsFile&) = delete;
  ErrorsFile& operator=(const ErrorsFile&) = delete;
  std::string text() const { return read_file(path); }
  fs::path path;
  int fd;
};

// The filter holds what goes beyond its memory in a file under TMPDIR,
// never elsewhere: where TMPDIR names no directory, a letter still goes
// through in memory, and a long text has nowhere to go, and says where.
TEST(FilterFault, ItsTemporaryFileGoesUnderTmpdir) {
  ScratchDir dir;
  write_file(dir / "letter", letter());
  std::string long_text;
  while (long_text.size() < 3'000'000) long_text += letter();
  write_file(dir / "long", long_text);
  for (const char* input : {"letter", "long"}) {
    SCOPED_TRACE(input);
    const int in = ::open((dir / input).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    const ErrorsFile errors(dir / "errors");
    const Outcome run =
        Running(
            dir.path(), {"-s", kPassword, "-"},
            {.environment = {"TMPDIR=" + (dir / "absent").string()}, .standard_input = in, .standard_error = errors.fd})
            .wait();
    ::close(in);
    if (std::string(input) == "letter") {
      EXPECT_EQ(run.status, 0) << errors.text();
      EXPECT_NE(run.output, "");
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.output, "");
      EXPECT_EQ(errors.text(), cannot_write((dir / "absent").string()));
    }
  }
}

// An unscrambling filter whose input has no opening marker line of its own
// reads what it held of the input again, to run the text it found inside
// it as a mail (here a quoted-printable one); beyond its memory that is its
// nameless temporary file. A failed read there is a read failure, never
// "no scrambled text in it".
TEST(FilterFault, AFailedReadOfTheHeldInputIsAReadFailure) {
  ScratchDir dir;
  std::string long_text;
  while (long_text.size() < 1'500'000) long_text += letter();
  // The scrambled form is ASCII in lines of at most 60 bytes: only its '='
  // needs quoting.
  std::string quoted = "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n";
  for (const char c : scrambled_form(long_text)) quoted += c == '=' ? std::string("=3D") : std::string(1, c);
  write_file(dir / "long", quoted);
  fs::create_directory(dir / "tmp");
  const int in = ::open((dir / "long").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  const ErrorsFile errors(dir / "errors");
  // A nameless file shows as "#<inode> (deleted)" among the descriptors.
  std::vector<std::string> environment = io_fault_environment("read #* 1");
  environment.push_back("TMPDIR=" + (dir / "tmp").string());
  const Outcome run = Running(dir.path(), {"-u", kPassword, "-"},
                              {.environment = environment, .standard_input = in, .standard_error = errors.fd})
                          .wait();
  ::close(in);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(errors.text(), "\n\nERROR - Cannot read file - " + (dir / "tmp").string() + "\n\n");
}

std::string cannot_read(const std::string& name) { return "\n\nERROR - Cannot read file - " + name + "\n\n"; }

// A filter run with its input from `input`, TMPDIR at `temporary` and
// `more` in its environment (a fault, say); standard error read back.
struct FilterRun {
  Outcome outcome;
  std::string errors;
};

FilterRun run_filter(const fs::path& dir, const std::string& op, const fs::path& input, const fs::path& temporary,
                     const std::vector<std::string>& more = {}) {
  const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw std::runtime_error("open " + input.string());
  const ErrorsFile errors(dir / "errors");
  std::vector<std::string> environment = more;
  environment.push_back("TMPDIR=" + temporary.string());
  Outcome outcome = Running(dir, {op, kPassword, "-"},
                            {.environment = environment, .standard_input = in, .standard_error = errors.fd})
                        .wait();
  ::close(in);
  return {std::move(outcome), errors.text()};
}

// What goes beyond the filter's memory is held in its temporary file until
// the run has succeeded, then written out. A failed write or read there,
// even one alone among many that work, fails the run and says where: no
// status 0 with a part of the result missing.
TEST(FilterFault, EveryFailureOfTheHeldResultFailsTheRun) {
  ScratchDir dir;
  fs::create_directory(dir / "tmp");
  std::string long_text;
  while (long_text.size() < 12'000'000) long_text += letter();
  write_file(dir / "long", long_text);
  const std::string tmp = (dir / "tmp").string();
  const struct {
    std::string fault, message;
  } cases[] = {
      // A nameless file shows as "#<inode> (deleted)" among the descriptors.
      {"read #* 1", cannot_read(tmp)},         // written out to standard output
      {"read-once #* 2", cannot_read(tmp)},    // one read alone, within it
      {"write #* 1", cannot_write(tmp)},       // held
      {"write-once #* 2", cannot_write(tmp)},  // one write alone, within it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const FilterRun run = run_filter(dir.path(), "-s", dir / "long", dir / "tmp", io_fault_environment(c.fault));
    EXPECT_EQ(run.outcome.status, 1);
    EXPECT_EQ(run.errors, c.message);
    EXPECT_EQ(entries_of(dir / "tmp"), Names{});
  }
}

// A failed write of the text held before the opening marker line is a
// write failure under TMPDIR, never "no scrambled text in it".
TEST(FilterFault, AFailureToHoldTheInputBeforeTheMarkerIsAWriteFailure) {
  ScratchDir dir;
  fs::create_directory(dir / "tmp");
  std::string long_text;
  while (long_text.size() < 6'000'000) long_text += letter();
  write_file(dir / "long", long_text);
  for (const bool absent : {true, false}) {
    SCOPED_TRACE(absent ? "TMPDIR absent" : "a write there fails");
    const fs::path temporary = dir / (absent ? "absent" : "tmp");
    const FilterRun run = run_filter(dir.path(), "-u", dir / "long", temporary,
                                     absent ? std::vector<std::string>{} : io_fault_environment("write-once #* 1"));
    EXPECT_EQ(run.outcome.status, 1);
    EXPECT_EQ(run.errors, cannot_write(temporary.string()));
  }
}

// The filter holds 1 MiB in memory, not a byte less: an input of exactly
// that much goes without a temporary file, one byte more needs one.
TEST(FilterFault, MemoryHoldsExactlyOneMebibyte) {
  ScratchDir dir;
  constexpr std::size_t kBound = 1024 * 1024;
  std::string text;
  while (text.size() < kBound + 1) text += letter();
  for (const std::size_t size : {kBound, kBound + 1}) {
    SCOPED_TRACE(size);
    write_file(dir / "input", text.substr(0, size));
    const FilterRun run = run_filter(dir.path(), "-u", dir / "input", dir / "absent");
    EXPECT_EQ(run.outcome.status, 1);
    if (size == kBound) EXPECT_EQ(run.errors, "\n\nERROR - Cannot find '-=Quorvanel ][=-' marker.\n\n");
    else EXPECT_EQ(run.errors, cannot_write((dir / "absent").string()));
  }
}

// Where the file system makes no nameless files, the temporary file gets
// a name only to lose it at once: neither the text nor, unscrambling, the
// letter is ever to be found under TMPDIR, during the run or after it.
TEST(FilterFault, WithoutNamelessFilesTheTemporaryFileHasNoNameEither) {
  ScratchDir dir;
  fs::create_directory(dir / "tmp");
  std::string long_text;
  while (long_text.size() < 6'000'000) long_text += letter();
  write_file(dir / "long.txt", long_text);
  write_file(dir / "long.scr", scrambled_form(long_text));
  for (const auto& [op, input, output_size] : {std::tuple{"-s", "long.txt", read_file(dir / "long.scr").size()},
                                               {"-u", "long.scr", with_crlf(long_text).size()}}) {
    SCOPED_TRACE(op);
    const int in = ::open((dir / input).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    // Into a file, so that the run never waits for the test to read it.
    const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    std::vector<std::string> environment = io_fault_environment("tmpfile tmp 1");
    environment.push_back("TMPDIR=" + (dir / "tmp").string());
    Running run(dir.path(), {op, kPassword, "-"},
                {.environment = environment, .standard_output = out, .standard_input = in});
    ::close(in);
    ::close(out);
    while (!run.ended() && !holds_nameless_file_in(run.pid(), dir / "tmp"))
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    stop(run);
    const bool seen_holding = !run.ended();
    EXPECT_EQ(entries_of(dir / "tmp"), Names{});
    ::kill(run.pid(), SIGCONT);
    const Outcome outcome = run.wait();
    EXPECT_TRUE(seen_holding) << "the run never held its temporary file";
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir / "out").size(), output_size);
    EXPECT_EQ(entries_of(dir / "tmp"), Names{});
  }
}

// A write the system put off until the close (as NFS does) fails there:
// the text may not have arrived, and the run says so.
TEST(FilterFault, AFailedCloseOfStandardOutputFailsTheRun) {
  ScratchDir dir;
  write_file(dir / "in", letter());
  const int in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  const ErrorsFile errors(dir / "errors");
  const Outcome run = Running(dir.path(), {"-s", kPassword, "-"},
                              {.environment = io_fault_environment("close out 1"),
                               .standard_output = out,
                               .standard_input = in,
                               .standard_error = errors.fd})
                          .wait();
  ::close(in);
  ::close(out);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(errors.text(), cannot_write("standard output"));
}

// A filter started with its input on a pipe that the test keeps open, so
// that it waits for the rest of its input while the test looks on.
class FilterReadingAPipe {
 public:
  explicit FilterReadingAPipe(const fs::path& directory, const fs::path& temporary, const RunOptions& base = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    writer_ = fds[1];
    RunOptions options = base;
    options.environment.push_back("TMPDIR=" + temporary.string());
    options.standard_input = fds[0];
    run_.emplace(directory, std::vector<std::string>{"-s", kPassword, "-"}, options);
    ::close(fds[0]);
    if (::write(writer_, text().data(), text().size()) != static_cast<ssize_t>(text().size()))
      throw std::runtime_error("write to the filter");
  }
  ~FilterReadingAPipe() {
    if (writer_ >= 0) ::close(writer_);
  }
  FilterReadingAPipe(const FilterReadingAPipe&) = delete;
  FilterReadingAPipe& operator=(const FilterReadingAPipe&) = delete;

  // Less than a pipe holds, so the write above never waits.
  static const std::string& text() {
    static const std::string letter_text = letter();
    return letter_text;
  }

  // Waits until the filter has read every byte written so far: the pipe
  // holds none of them any more. It armed its clean-up before its first
  // read, and now waits for more. (The kernel's count of what the process
  // read would not do: the loading of its libraries counts there too.)
  // False when the run ended first.
  bool has_read_all_written() const {
    const auto deadline = std::chrono::steady_clock::now() + kRunTimeLimit;
    while (!run_->ended() && std::chrono::steady_clock::now() < deadline) {
      int unread = -1;
      if (::ioctl(writer_, FIONREAD, &unread) == 0 && unread == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  void end_input() {
    ::close(writer_);
    writer_ = -1;
  }
  Running& run() { return *run_; }

 private:
  int writer_ = -1;
  std::optional<Running> run_;
};

// An ending signal while the filter reads ends it by that signal, and it
// leaves nothing behind.
TEST(FilterFault, AnEndingSignalLeavesNothingUnderTmpdir) {
  ScratchDir dir, temporary;
  FilterReadingAPipe filter(dir.path(), temporary.path());
  ASSERT_TRUE(filter.has_read_all_written()) << "the filter never read its input";
  ::kill(filter.run().pid(), SIGTERM);
  const Outcome run = filter.run().wait();
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(temporary.entries(), Names{});
  EXPECT_EQ(dir.entries(), Names{});
}

// A hangup ignored by whoever started the run (nohup) stays ignored: the
// run goes on and completes.
TEST(FilterFault, AHangupIgnoredFromTheStartEndsNothing) {
  ScratchDir dir, temporary;
  FilterReadingAPipe filter(dir.path(), temporary.path(), {.ignored_signals = {SIGHUP}});
  ASSERT_TRUE(filter.has_read_all_written()) << "the filter never read its input";
  ::kill(filter.run().pid(), SIGHUP);
  filter.end_input();
  const Outcome run = filter.run().wait();
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.output.empty());
  EXPECT_EQ(temporary.entries(), Names{});
}

}  // namespace
}  // namespace veltrix::testing::faults
