// Starts the program as a POSIX child process: its output on a pipe or on
// a pseudo-terminal, its input from a pipe or a file.
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace veltrix::testing {

namespace fs = std::filesystem;

namespace {

// Starts the program in `directory` with `child_stdout` as its standard
// output, collects what arrives on `parent_end` until the child has closed
// it, and waits for the child.
Outcome run_with_output(const fs::path& directory, const std::vector<std::string>& args, int child_stdout,
                        int parent_end) {
  // Only standard output is redirected here; the child keeps the test's own standard input and
  // standard error.
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    dup2(child_stdout, STDOUT_FILENO);
    close(child_stdout);
    // These descriptors lack close-on-exec, so they are closed by hand, or the program would
    // inherit them.
    close(parent_end);
    // The directory changes in the child alone. `_exit` ends the child without flushing stdio
    // buffers copied from the test. 126 means the directory could not be entered, 127 that the
    // program could not be started.
    if (chdir(directory.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    // `execv` runs after `chdir`, so a relative path would be looked up under `directory`.
    std::string program = VELTRIX_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // Must come before the reading loop: while the test holds this end open, the read below never
  // reports the end.
  close(child_stdout);
  Outcome outcome;
  char block[65536];
  // A terminal's master side reports EIO once the last slave is closed.
  for (ssize_t got = 0; (got = read(parent_end, block, sizeof block)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    outcome.output.append(block, static_cast<std::size_t>(got));
  }
  close(parent_end);
  int status = 0;
  // Waiting comes after the output is drained; a child blocked on a full pipe would otherwise
  // never exit.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit status 3 gives 3; death by signal 11 gives 128 + 11 = 139.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  find_after_banner(outcome);
  return outcome;
}

}  // namespace

std::string command_line_refusal(const std::vector<std::string>&) { return ""; }

// Both pipe ends pass to `run_with_output`, which closes them.
Outcome run_veltrix(const fs::path& directory, const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  return run_with_output(directory, args, pipe_fds[1], pipe_fds[0]);
}

Outcome run_veltrix_on_terminal(const fs::path& directory, const std::vector<std::string>& args) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("posix_openpt");
  // The slave is opened and made raw before the fork, so the program's first byte already meets
  // the raw settings. O_NOCTTY keeps it from becoming the test's controlling terminal.
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) throw std::runtime_error("cannot open the terminal's slave side");
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  return run_with_output(directory, args, slave, master);
}

StreamsOutcome run_veltrix_with_streams(const fs::path& directory, const std::vector<std::string>& args,
                                        const std::string& input, bool error_on_terminal) {
  int in[2], out[2], err[2];
  // Close-on-exec drops the originals at `execv`, while the `dup2` copies stay. Without it the
  // program would hold the writing end of its own input and never see that input end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (error_on_terminal) {
    err[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (err[0] < 0 || grantpt(err[0]) != 0 || unlockpt(err[0]) != 0) throw std::runtime_error("posix_openpt");
    err[1] = open(ptsname(err[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    tcgetattr(err[1], &raw);
    cfmakeraw(&raw);
    tcsetattr(err[1], TCSANOW, &raw);
  } else if (pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  // The argument array is built before the fork, leaving the child only system calls to make.
  std::string program = VELTRIX_PROGRAM;
  std::vector<std::string> copies = args;
  std::vector<char*> argv{program.data()};
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // With the test's copy of this reading end gone, the feeder's write fails once the program has
  // stopped reading, instead of blocking forever.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // The input goes in from a thread of its own, so a run that writes while
  // it reads never waits for the test.
  std::thread feeder([fd = in[1], &input] {
    // A run that stops reading makes the write fail; SIGPIPE is held in
    // this thread alone, so it never reaches the test.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    for (std::size_t at = 0; at < input.size();) {
      // A write may take less than offered: if 4096 of 10000 bytes go in, the next round offers
      // the remaining 5904.
      const ssize_t put = write(fd, input.data() + at, input.size() - at);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;  // the run stopped reading
      at += static_cast<std::size_t>(put);
    }
    // This close is the program's end of input; for an empty `input` it is all the thread does.
    close(fd);
  });
  StreamsOutcome outcome;
  // Both outputs are watched at once, since draining one to its end first could leave the program
  // blocked on the other.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&outcome.output, &outcome.errors};
  char block[65536];
  for (int open_ends = 2; open_ends > 0;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      // Any event leads to a read, a bare hang-up too, so the closed end is noticed.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t got = read(fds[k].fd, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {  // the end, or EIO once a terminal's last slave is gone
        close(fds[k].fd);
        // `poll` skips negative descriptors, so a finished stream stays in the array without
        // waking the loop.
        fds[k].fd = -1;
        --open_ends;
        continue;
      }
      into[k]->append(block, static_cast<std::size_t>(got));
    }
  }
  // The thread uses `input` by reference, so it must finish before this function returns.
  feeder.join();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

namespace {

// Leaves standard output of the child as `output` says.
void arrange(StandardOutput output) {
  // Runs in the child between fork and `execv`; exit status 125 marks a failure to set up the
  // output.
  switch (output) {
    case StandardOutput::kNullDevice: {
      const int null = ::open("/dev/null", O_WRONLY);
      if (null < 0) ::_exit(125);
      ::dup2(null, STDOUT_FILENO);
      break;
    }
    // Descriptor 1 is then free, so the next file the program opens may receive that number.
    case StandardOutput::kClosed: ::close(STDOUT_FILENO); break;
    // The pipe is made after the fork, so the test never holds a reading end.
    case StandardOutput::kPipeNobodyReads: {
      int ends[2];
      if (::pipe(ends) != 0) ::_exit(125);
      ::dup2(ends[1], STDOUT_FILENO);
      ::close(ends[0]);
      break;
    }
    case StandardOutput::kFullDisk: {
      const int full = ::open("/dev/full", O_WRONLY);
      if (full < 0) ::_exit(125);
      ::dup2(full, STDOUT_FILENO);
      break;
    }
  }
}

}  // namespace

FilesOutcome run_veltrix_between_files(const fs::path& directory, const std::vector<std::string>& args,
                                       const fs::path& input, const fs::path& errors, StandardOutput output) {
  // Both files are opened before the child's `chdir`, so relative paths count from the test's
  // directory, not from `directory`.
  const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || err < 0) throw std::runtime_error("cannot open the run's files");
  std::string program = VELTRIX_PROGRAM;
  std::vector<std::string> copies = args;
  std::vector<char*> argv{program.data()};
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::dup2(in, STDIN_FILENO);
    ::dup2(err, STDERR_FILENO);
    arrange(output);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  // Nothing needs draining here, as no output comes back to the test through a pipe.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  FilesOutcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // `dup2` and fork share one file position, so this shows how far the program read, bytes it only
  // buffered included. An input that cannot seek gives -1, reported as 0.
  const off_t at = ::lseek(in, 0, SEEK_CUR);
  outcome.input_read = at > 0 ? static_cast<std::uint64_t>(at) : 0;
  ::close(in);
  ::close(err);
  return outcome;
}

std::string standard_output_refusal(StandardOutput output) {
  if (output == StandardOutput::kFullDisk && ::access("/dev/full", W_OK) != 0) return "no /dev/full here";
  return "";
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  // An empty string still sets the variable; only nullopt removes it.
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

}  // namespace veltrix::testing
