// The password kept off the command line, as POSIX lets a test see it: the
// prompt on the controlling terminal (echo off, twice when scrambling), an
// open descriptor, and another process watching the argument list.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "program/faults/fault_support.h"

namespace veltrix::testing::faults {
namespace {

const std::string kMismatch = "\nERROR - Passwords do not match.\n\n";

// What the terminal shows and what is typed on it: once the terminal has
// shown `shown` (since the last reply), the test types `typed`.
using Exchange = std::vector<std::pair<std::string, std::string>>;

struct TerminalRun {
  int status = -1;
  std::string terminal;  // everything shown on the terminal
  std::string output;    // standard output
};

// Runs Veltrix with a pseudo-terminal of the test's as its controlling
// terminal and standard error, standard output a pipe and standard input
// `input` (the terminal where -1), going through `exchange` on the
// terminal.
TerminalRun run_on_terminal(const fs::path& directory, const std::vector<std::string>& args, Exchange exchange,
                            int input = -1) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("posix_openpt");
  const std::string slave_name = ::ptsname(master);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::string program = VELTRIX_PROGRAM;
  std::vector<std::string> copies = args;
  std::vector<char*> argv{program.data()};
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::setsid();
    const int slave = ::open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    if (slave < 0 || ::chdir(directory.c_str()) != 0) ::_exit(126);
    ::dup2(input >= 0 ? input : slave, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    ::close(slave);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  TerminalRun run;
  std::size_t replied_at = 0, next = 0;
  pollfd fds[2] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}};
  std::string* into[2] = {&run.terminal, &run.output};
  for (int open_ends = 2; open_ends > 0;) {
    if (::poll(fds, 2, static_cast<int>(kRunTimeLimit.count() * 1000)) <= 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char block[4096];
      const ssize_t got = ::read(fds[k].fd, block, sizeof block);
      if (got <= 0) {  // the end, or EIO once the terminal's last user is gone
        fds[k].fd = -1;
        --open_ends;
        continue;
      }
      into[k]->append(block, static_cast<std::size_t>(got));
    }
    if (next < exchange.size() && run.terminal.find(exchange[next].first, replied_at) != std::string::npos) {
      const std::string& typed = exchange[next].second;
      if (::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
        throw std::runtime_error("cannot type on the terminal");
      replied_at = run.terminal.size();
      ++next;
    }
  }
  ::close(master);
  ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The prompt asks twice when scrambling and once when unscrambling; what
// is typed never shows, and the runs are those of the typed password.
TEST(PasswordPrompt, AsksOnTheTerminalWithoutEchoTwiceWhenScrambling) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", letter());
  const std::string typed = kPassword + "\n";
  const TerminalRun scrambled =
      run_on_terminal(dir.path(), {"-s", "-", "LETTER.TXT"}, {{"Password: ", typed}, {"Password again: ", typed}});
  EXPECT_EQ(scrambled.status, 0) << scrambled.output;
  EXPECT_EQ(scrambled.terminal.find(kPassword), std::string::npos) << scrambled.terminal;
  EXPECT_NE(scrambled.terminal.find("Password again: "), std::string::npos) << scrambled.terminal;

  const TerminalRun unscrambled = run_on_terminal(dir.path(), {"-u", "-", "LETTER"}, {{"Password: ", typed}});
  EXPECT_EQ(unscrambled.status, 0) << unscrambled.output;
  EXPECT_EQ(unscrambled.terminal.find(kPassword), std::string::npos) << unscrambled.terminal;
  EXPECT_EQ(unscrambled.terminal.find("again"), std::string::npos) << unscrambled.terminal;
  const std::string by_prompt = read_file(dir / "LETTER");
  EXPECT_TRUE(by_prompt == with_crlf(letter()));
  const Outcome typed_run = run_veltrix(dir.path(), {"-u", kPassword, "LETTER"});
  EXPECT_EQ(typed_run.status, 0);
  EXPECT_TRUE(read_file(dir / "LETTER") == by_prompt);
  EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER", "LETTER.SCR", "LETTER.TXT"}));
}

TEST(PasswordPrompt, TwoPasswordsThatDifferEndTheRunBeforeAnythingIsTouched) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", letter());
  const TerminalRun run = run_on_terminal(dir.path(), {"-s", "-", "LETTER.TXT"},
                                          {{"Password: ", kPassword + "\n"}, {"Password again: ", "12345679\n"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.output.ends_with(title_text() + kMismatch)) << run.output;
  EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER.TXT"}));
}

// The filter's text comes from standard input, the password from the
// terminal all the same.
TEST(PasswordPrompt, TheFilterAsksOnTheTerminalWhileStandardInputCarriesTheText) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", letter());
  const int text = ::open((dir / "LETTER.TXT").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(text, 0);
  const TerminalRun run = run_on_terminal(
      dir.path(), {"-s", "-", "-"}, {{"Password: ", kPassword + "\n"}, {"Password again: ", kPassword + "\n"}}, text);
  ::close(text);
  EXPECT_EQ(run.status, 0) << run.terminal;
  write_file(dir / "PIPED.SCR", run.output);
  const Outcome back = run_veltrix(dir.path(), {"-u", kPassword, "PIPED.SCR"});
  EXPECT_EQ(back.status, 0) << back.after_banner;
  EXPECT_TRUE(read_file(dir / "PIPED") == with_crlf(letter()));
}

// Typed into the filter, the text is announced with the keys that end it.
TEST(PasswordPrompt, TheFilterReadingTheKeyboardSaysHowToEndTheText) {
  ScratchDir dir;
  const TerminalRun run =
      run_on_terminal(dir.path(), {"-s", kPassword, "-"}, {{"Ctrl-D", letter().substr(0, 1000) + "\n\x04"}});
  EXPECT_EQ(run.status, 0) << run.terminal;
  EXPECT_NE(run.terminal.find("Reading the text from the keyboard: end it with Ctrl-D"), std::string::npos)
      << run.terminal;
  EXPECT_NE(run.output.find("-=Quorvanel ][=-"), std::string::npos);
}

// fd:N reads the first line of a descriptor the run was started with: a
// pipe, or a file.
TEST(PasswordSource, AnOpenDescriptorGivesTheTypedPasswordsRun) {
  ScratchDir dir;
  write_file(dir / "LETTER.SCR", scrambled_form(letter()));
  ASSERT_EQ(run_veltrix(dir.path(), {"-u", kPassword, "LETTER.SCR"}).status, 0);
  const std::string by_typed = read_file(dir / "LETTER");
  write_file(dir / "PASSWORD", kPassword + "\nmore\n");
  for (const bool from_pipe : {true, false}) {
    SCOPED_TRACE(from_pipe ? "a pipe" : "a file");
    fs::remove(dir / "LETTER");
    int ends[2];
    if (from_pipe) {
      ASSERT_EQ(::pipe(ends), 0);  // inherited: no close-on-exec
      const std::string line = kPassword + "\n";
      ASSERT_EQ(::write(ends[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
      ::close(ends[1]);
    } else {
      ends[0] = ::open((dir / "PASSWORD").c_str(), O_RDONLY);
      ASSERT_GE(ends[0], 0);
    }
    const Outcome run = Running(dir.path(), {"-u", "fd:" + std::to_string(ends[0]), "LETTER.SCR"}).wait();
    ::close(ends[0]);
    EXPECT_EQ(run.status, 0) << run.after_banner;
    EXPECT_TRUE(read_file(dir / "LETTER") == by_typed);
  }
  const Outcome closed = run_veltrix(dir.path(), {"-u", "fd:77", "LETTER.SCR"});
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.after_banner, "\n\nERROR - Cannot read file - fd:77\n\n");
}

// Another process reading the argument list as runs given env: start and
// work never finds the password there.
TEST(PasswordSource, TheArgumentListNeverHoldsAPasswordFromTheEnvironment) {
  const std::string password = "86421357";
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", letter());
  for (int run_number = 0; run_number < 20; ++run_number) {
    for (const std::string op : {"-s", "-u"}) {
      Running run(dir.path(), {op, "env:VELTRIX_PASSWORD", "LETTER.TXT"},
                  {.environment = {"VELTRIX_PASSWORD=" + password}});
      const std::string cmdline = "/proc/" + std::to_string(run.pid()) + "/cmdline";
      std::string seen;
      while (!run.ended()) {
        std::ifstream list(cmdline, std::ios::binary);
        const std::string words((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
        if (words.find(password) != std::string::npos) seen = words;
      }
      EXPECT_EQ(run.wait().status, 0) << op;
      EXPECT_EQ(seen, "") << op;
    }
  }
  EXPECT_TRUE(read_file(dir / "LETTER") == with_crlf(letter()));
}

const std::string kTooLong = "\nERROR - Password MUST be 8 digits!\n\n";

std::string read_message(const std::string& source) { return "\n\nERROR - Cannot read file - " + source + "\n\n"; }

// A directory of the run's user holding LETTER.SCR, scrambled under
// kPassword, and the options that run as that user.
struct PasswordScene {
  PasswordScene() {
    write_file(dir / "LETTER.SCR", scrambled_form(letter()));
    give(dir.path(), run_user());
    give(dir / "LETTER.SCR", run_user());
  }
  RunOptions as_user() const { return {.user = run_user() == ::geteuid() ? std::nullopt : std::optional(run_user())}; }
  // Unscrambles with `source` for the password: the outcome, and whether
  // the letter came back right.
  std::pair<Outcome, bool> unscramble_with(const std::string& source, const RunOptions& options) const {
    fs::remove(dir / "LETTER");
    const Outcome run = Running(dir.path(), {"-u", source, "LETTER.SCR"}, options).wait();
    return {run, fs::exists(dir / "LETTER") && read_file(dir / "LETTER") == with_crlf(letter())};
  }
  ScratchDir dir;
};

// file:PATH gives the first line of a file that no one but the user or
// root may write, at most 1 KiB of it, its LF or CR LF dropped; anything
// longer is refused for its length without being read on, anything others
// may write with the read message.
TEST(PasswordSource, AFileGivesItsFirstLineWithinItsBounds) {
  const PasswordScene scene;
  const uid_t user = run_user();
  const bool other_users = second_user_refusal().empty();
  struct Case {
    const char* what;
    std::string contents;
    mode_t mode;
    uid_t owner;
    std::string refusal;  // empty where the letter comes back
  };
  const std::string path = (scene.dir / "PASSWORD").string();
  const Case cases[] = {
      {"an LF", kPassword + "\nmore\n", 0600, user, ""},
      {"a CR LF", kPassword + "\r\nmore\r\n", 0600, user, ""},
      {"no line end", kPassword, 0600, user, ""},
      {"a CR alone, no line end", kPassword + "\r", 0600, user, kTooLong},
      {"a first line past 1 KiB", kPassword + std::string(1100, '0') + "\n", 0600, user, kTooLong},
      {"20 MiB without a line end", std::string(20 << 20, '1'), 0600, user, kTooLong},
      {"writable by the group", kPassword + "\n", 0620, user, read_message(path)},
      {"writable by others", kPassword + "\n", 0602, user, read_message(path)},
      {"root's, read by the user", kPassword + "\n", 0644, 0, ""},
      {"another user's", kPassword + "\n", 0644, kOtherUser, read_message(path)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner != user && !other_users) continue;
    write_file(path, c.contents);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    give(path, c.owner);
    const auto [run, right] = scene.unscramble_with("file:" + path, scene.as_user());
    if (c.refusal.empty()) {
      EXPECT_EQ(run.status, 0) << run.after_banner;
      EXPECT_TRUE(right);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(run.output.ends_with(c.refusal)) << run.after_banner;
    }
  }
  // A device others may write gives no password, and is never read to its
  // end.
  const auto [zero, unused] = scene.unscramble_with("file:/dev/zero", scene.as_user());
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(zero.after_banner, read_message("/dev/zero"));
}

// A FIFO behind file: gives the first line its writer writes; without a
// writer the run ends with the read message instead of waiting for one.
TEST(PasswordSource, AFifoGivesAPasswordOnlyWhileAWriterHasItOpen) {
  const PasswordScene scene;
  const fs::path fifo = scene.dir / "PASSWORD";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  give(fifo, run_user());
  const auto [alone, unused] = scene.unscramble_with("file:" + fifo.string(), scene.as_user());
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.after_banner, read_message(fifo.string()));
  // Open for writing (and reading, so the open does not wait), with the
  // line in it.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string line = kPassword + "\n";
  ASSERT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  const auto [written, right] = scene.unscramble_with("file:" + fifo.string(), scene.as_user());
  ::close(writer);
  EXPECT_EQ(written.status, 0) << written.after_banner;
  EXPECT_TRUE(right);
}

// fd:N takes nothing after the first line end from the descriptor, and
// stops 1 KiB into a line that does not end, while its writer still has
// it open; "fd:" with anything but digits after it names no descriptor.
TEST(PasswordSource, ADescriptorGivesItsFirstLineAndNothingMore) {
  const PasswordScene scene;
  struct Case {
    const char* what;
    std::string written;
    std::string suffix;   // after the descriptor's number
    std::string refusal;  // empty where the letter comes back
    std::string left;     // what the pipe still holds afterwards
  };
  const std::string past_a_kib(1100, '1');
  const Case cases[] = {
      {"a line and more", kPassword + "\nthe rest\n", "", "", "the rest\n"},
      {"a line past 1 KiB", past_a_kib, "", kTooLong, past_a_kib.substr(1025)},
      {"a number followed by a letter", kPassword + "\n", "x", "", kPassword + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);  // inherited: no close-on-exec
    ASSERT_EQ(::write(ends[1], c.written.data(), c.written.size()), static_cast<ssize_t>(c.written.size()));
    const std::string source = "fd:" + std::to_string(ends[0]) + c.suffix;
    // The writing end stays open in the test: only the bound ends the read.
    const auto [run, right] = scene.unscramble_with(source, scene.as_user());
    if (c.suffix.empty() && c.refusal.empty()) {
      EXPECT_EQ(run.status, 0) << run.after_banner;
      EXPECT_TRUE(right);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(run.output.ends_with(c.refusal.empty() ? read_message(source) : c.refusal)) << run.after_banner;
    }
    ::close(ends[1]);
    std::string left;
    char block[4096];
    for (ssize_t got = 0; (got = ::read(ends[0], block, sizeof block)) > 0;)
      left.append(block, static_cast<std::size_t>(got));
    ::close(ends[0]);
    EXPECT_EQ(left, c.left);
  }
}

// A terminal behind fd: or file: is asked like "-": with a prompt, and
// what is typed never shows.
TEST(PasswordPrompt, ATerminalBehindADescriptorOrAFileIsAskedWithoutEcho) {
  ScratchDir dir;
  write_file(dir / "LETTER.SCR", scrambled_form(letter()));
  for (const std::string source : {"fd:0", "file:/dev/tty"}) {
    SCOPED_TRACE(source);
    fs::remove(dir / "LETTER");
    const TerminalRun run =
        run_on_terminal(dir.path(), {"-u", source, "LETTER.SCR"}, {{"Password: ", kPassword + "\n"}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.terminal.find(kPassword), std::string::npos) << run.terminal;
    EXPECT_TRUE(read_file(dir / "LETTER") == with_crlf(letter()));
  }
}

// The end of the terminal's input (Ctrl-D, a hang-up) before a line has
// ended gives no password: the read message, never what was typed so far
// taken for a password, nor an empty second one for a mismatch.
TEST(PasswordPrompt, AnEndOfInputAtThePromptIsAReadFailure) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", letter());
  const std::string typed = kPassword + "\n";
  struct Case {
    const char* what;
    std::string op;
    Exchange exchange;
  };
  const Case cases[] = {
      {"at the only prompt, after some digits", "-u", {{"Password: ", "1234\x04\x04"}}},
      {"at the second prompt", "-s", {{"Password: ", typed}, {"Password again: ", "\x04"}}},
      {"at the second prompt, after some digits", "-s", {{"Password: ", typed}, {"Password again: ", "1234\x04\x04"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TerminalRun run = run_on_terminal(dir.path(), {c.op, "-", "LETTER.TXT"}, c.exchange);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.ends_with(read_message("the terminal"))) << run.output;
    EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER.TXT"}));
  }
}

// A run prompting on a terminal that the test keeps open, so its settings
// can be read once the run has ended.
class PromptedRun {
 public:
  explicit PromptedRun(const fs::path& directory) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("posix_openpt");
    const std::string slave_name = ::ptsname(master_);
    kept_ = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (kept_ < 0) throw std::runtime_error("pseudo-terminal");
    // Seen before the run starts: once it has, it may already be prompting.
    echoed_at_start_ = echoes();
    std::string program = VELTRIX_PROGRAM;
    std::vector<std::string> words = {program, "-u", "-", "LETTER.SCR"};
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("fork");
    if (child_ == 0) {
      ::setsid();
      const int slave = ::open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
      const int null = ::open("/dev/null", O_WRONLY);
      if (slave < 0 || null < 0 || ::chdir(directory.c_str()) != 0) ::_exit(126);
      ::dup2(slave, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(slave, STDERR_FILENO);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~PromptedRun() {
    ::close(master_);
    ::close(kept_);
  }
  PromptedRun(const PromptedRun&) = delete;
  PromptedRun& operator=(const PromptedRun&) = delete;

  bool echoed_at_start() const { return echoed_at_start_; }
  bool echoes() const {
    termios settings{};
    return ::tcgetattr(kept_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
  }
  // Reads the terminal until it has shown `shown`.
  bool wait_for(const std::string& shown) {
    while (screen_.find(shown) == std::string::npos)
      if (!read_some(static_cast<int>(kRunTimeLimit.count() * 1000))) return false;
    return true;
  }
  void type(const std::string& text) {
    if (::write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("cannot type on the terminal");
  }
  pid_t pid() const { return child_; }
  // The exit status, the terminal read meanwhile so the run never waits on
  // it.
  int status() {
    int status = 0;
    while (::waitpid(child_, &status, WNOHANG) == 0) read_some(10);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  bool read_some(int milliseconds) {
    pollfd readable{master_, POLLIN, 0};
    if (::poll(&readable, 1, milliseconds) <= 0) return false;
    char block[4096];
    const ssize_t got = ::read(master_, block, sizeof block);
    if (got <= 0) return false;
    screen_.append(block, static_cast<std::size_t>(got));
    return true;
  }

  int master_ = -1, kept_ = -1;
  bool echoed_at_start_ = false;
  pid_t child_ = -1;
  std::string screen_;
};

// The prompt turns echo off only while it reads: the terminal echoes again
// once the password has been typed, and when a signal ends the run at the
// prompt.
TEST(PasswordPrompt, TheTerminalEchoesAgainAfterThePromptAndAfterASignalThere) {
  ScratchDir dir;
  write_file(dir / "LETTER.SCR", scrambled_form(letter()));
  for (const int signal_number : {0, SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number == 0 ? std::string("typed") : "signal " + std::to_string(signal_number));
    PromptedRun run(dir.path());
    ASSERT_TRUE(run.echoed_at_start());
    ASSERT_TRUE(run.wait_for("Password: "));
    if (signal_number == 0) {
      run.type(kPassword + "\n");
      EXPECT_EQ(run.status(), 0);
    } else {
      ::kill(run.pid(), signal_number);
      EXPECT_EQ(run.status(), 128 + signal_number);
    }
    EXPECT_TRUE(run.echoes()) << "the terminal was left without echo";
  }
}

}  // namespace
}  // namespace veltrix::testing::faults
