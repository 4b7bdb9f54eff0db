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
  const TerminalRun scrambled = run_on_terminal(
      dir.path(), {"-s", "-", "LETTER.TXT"}, {{"Password: ", typed}, {"Password again: ", typed}});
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
  const TerminalRun run = run_on_terminal(dir.path(), {"-s", "-", "-"},
                                          {{"Password: ", kPassword + "\n"}, {"Password again: ", kPassword + "\n"}},
                                          text);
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
  const TerminalRun run = run_on_terminal(dir.path(), {"-s", kPassword, "-"},
                                          {{"Ctrl-D", letter().substr(0, 1000) + "\n\x04"}});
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

}  // namespace
}  // namespace veltrix::testing::faults
