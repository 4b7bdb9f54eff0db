// Runs the built program in a scratch directory, for tests of what a user
// sees: exit status, the text after the last banner, the files left.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/prose.h"

namespace veltrix::testing {

struct Outcome {
  int status = -1;         // exit status, or 128 + signal
  std::string output;      // all of standard output
  std::string after_banner;  // what follows the last banner or title
};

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

// Runs Veltrix with `args` in `directory`, without a shell.
Outcome run_veltrix(const std::filesystem::path& directory, const std::vector<std::string>& args);
// The same with standard output on a pseudo-terminal in raw mode, so the
// program sees a terminal and the bytes arrive unchanged.
Outcome run_veltrix_on_terminal(const std::filesystem::path& directory,
                                const std::vector<std::string>& args);

// A run of the filter form: `input` fed to standard input through a pipe,
// standard output and standard error collected apart (standard error on a
// pseudo-terminal when `error_on_terminal`).
struct StreamsOutcome {
  int status = -1;
  std::string output;  // standard output: the text alone
  std::string errors;  // standard error: screens on a terminal, messages
};
StreamsOutcome run_veltrix_with_streams(const std::filesystem::path& directory, const std::vector<std::string>& args,
                                        const std::string& input, bool error_on_terminal = false);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// What the text-file convention makes of plain text on disk: every line
// break LF becomes CR LF.
std::string with_crlf(const std::string& text);

// Waits until the clock has moved on to the next whole second, so that the
// next run is seeded differently from the last one.
void wait_for_next_second();

}  // namespace veltrix::testing
