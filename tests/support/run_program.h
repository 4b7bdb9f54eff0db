// Runs the built program in a scratch directory, for tests of what a user
// sees: exit status, the text after the last banner, the files left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/prose.h"

namespace veltrix::testing {

// The password of the tests' runs wherever any valid one will do.
inline const std::string kPassword = "12345678";

struct Outcome {
  int status = -1;           // exit status, or 128 + signal
  std::string output;        // all of standard output
  std::string after_banner;  // what follows the last banner or title
};

// Names of the entries in `directory`, sorted.
std::vector<std::string> entries_of(const std::filesystem::path& directory);

// A fresh directory under the system's temporary directory, removed with
// the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Names of the entries in the directory, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

// Runs Veltrix with `args` in `directory`, without a shell. On Windows the
// words reach it as UTF-8 arguments of a program started by name, and its
// exit status is the process's exit code.
Outcome run_veltrix(const std::filesystem::path& directory, const std::vector<std::string>& args);
// The same with standard output on a pseudo-terminal in raw mode, so the
// program sees a terminal and the bytes arrive unchanged. Throws
// std::runtime_error where no terminal can be given (on Windows: no
// console that a test can read back).
Outcome run_veltrix_on_terminal(const std::filesystem::path& directory, const std::vector<std::string>& args);

// Why the system cannot hand these words to a program (Windows takes only
// words that are text, UTF-8 here); empty where it can.
std::string command_line_refusal(const std::vector<std::string>& args);

// Fills in `after_banner` from `output`; for each system's way of running.
void find_after_banner(Outcome& outcome);

// A run of the filter form: `input` fed to standard input through a pipe,
// standard output and standard error collected apart (standard error on a
// pseudo-terminal when `error_on_terminal`, which throws as
// run_veltrix_on_terminal does where there is none).
struct StreamsOutcome {
  int status = -1;
  std::string output;  // standard output: the text alone
  std::string errors;  // standard error: screens on a terminal, messages
};
StreamsOutcome run_veltrix_with_streams(const std::filesystem::path& directory, const std::vector<std::string>& args,
                                        const std::string& input, bool error_on_terminal = false);

// A run of the filter between files, for what a pipe cannot show: standard
// input from the file `input`, standard error into the file `errors`, and
// standard output as `output` says.
enum class StandardOutput {
  kNullDevice,
  kClosed,           // no standard output at all
  kPipeNobodyReads,  // its reading end closed before the run starts
  kFullDisk,         // a device on which every write fails for want of room
};
struct FilesOutcome {
  int status = -1;
  std::uint64_t input_read = 0;  // where the run left the input's position, which it shares with the test
};
FilesOutcome run_veltrix_between_files(const std::filesystem::path& directory, const std::vector<std::string>& args,
                                       const std::filesystem::path& input, const std::filesystem::path& errors,
                                       StandardOutput output);
// Why `output` cannot be given to a run here; empty where it can.
std::string standard_output_refusal(StandardOutput output);

// Sets the environment variable `name` for this process and the runs it
// starts from now on; removes it for nullopt.
void set_environment(const std::string& name, const std::optional<std::string>& value);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// What the text-file convention makes of plain text on disk: every line
// break LF becomes CR LF.
std::string with_crlf(const std::string& text);

// Waits until the clock has moved on to the next whole second, so that the
// next run is seeded differently from the last one.
void wait_for_next_second();

}  // namespace veltrix::testing
