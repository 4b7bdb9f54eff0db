// Windows only: a program of the tests started in the background, for what
// only Windows has (the directory's lock held by another process, the
// command line other processes read).
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace veltrix::testing {

// The words as UTF-16, for the system's calls.
std::wstring widened(const std::string& utf8);

class Started {
 public:
  // Starts `program` with `args` in `directory`: standard input and output
  // on pipes of the test's, standard error the test's own.
  Started(const std::filesystem::path& directory, const std::vector<std::string>& args,
          const std::filesystem::path& program = VELTRIX_PROGRAM);
  ~Started();  // ends the process where it still runs
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  HANDLE process() const { return process_; }
  bool ended() const { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }
  // Reads standard output until `text` has come; false when it ended first.
  bool read_until(const std::string& text);
  // Ends standard input.
  void close_input();
  // Reads standard output to its end and waits for the process.
  Outcome wait();

 private:
  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;   // the test's end
  HANDLE output_ = nullptr;  // the test's end
  std::string read_;
};

}  // namespace veltrix::testing
