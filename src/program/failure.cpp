#include "program/failure.h"

#include <cstdlib>
#include <memory>
#include <new>

#include <veltrix/veltrix.h>

#include "core/hints.h"
#include "program/platform.h"

namespace veltrix {

namespace {

RunFailure io_failure(const char* what, const std::string& name) {
  return {"\n\nERROR - Cannot " + std::string(what) + " file - " + name + "\n\n", false, kAllRunFiles};
}

RunFailure open_failure(const OpenFailure& open) { return {std::string(open.message), false, open.deletes}; }

constexpr const char* kNotEnoughMemory = "\nERROR - Not enough memory.\n\n";
// Set aside at the start and given back when memory runs out, so that the
// failure path has what it needs to delete and print.
constexpr std::size_t kReserve = 256 * 1024;

const Screen* screen_for_want_of_memory = nullptr;
char* memory_reserve = nullptr;

// Before the screen is made, the message goes to standard error.
[[noreturn]] void end_for_want_of_memory() {
  delete[] memory_reserve;
  memory_reserve = nullptr;
  std::set_new_handler(nullptr);
  const RunFailure failure{kNotEnoughMemory, false, kAllRunFiles};
  if (screen_for_want_of_memory) end_run(failure, *screen_for_want_of_memory);
  delete_run_files(failure.deletes);
  platform::remove_unnamed_run_files();
  platform::show(platform::Stream::kError, failure.message);
  std::exit(1);
}

}  // namespace

RunFailure read_failure(const std::string& name) { return io_failure("read", name); }
RunFailure write_failure(const std::string& name) { return io_failure("write", name); }

std::optional<RunFailure> transfer_failure(platform::Transfer transfer, const std::string& read_name,
                                           const std::string& written_name) {
  switch (transfer) {
    case platform::Transfer::kDone: return std::nullopt;
    case platform::Transfer::kReadFailed: return read_failure(read_name);
    case platform::Transfer::kWriteFailed: return write_failure(written_name);
  }
  std::abort();  // no other outcome
}

RunFailure invalid_command_failure() { return {"\nERROR - Invalid Command.\n\n", true, kNoDeletion}; }

RunFailure failure_of(Operation operation, const Failure& failure) {
  if (failure.step == Step::kHandOver) return write_failure(name_of(pass_input(operation)));
  const StepFiles& files = files_of(failure.step);
  switch (failure.fault) {
    case Fault::kNone: break;
    case Fault::kRefused:
      return {std::string(message(failure.refusal)), false, files.refusal_deletes, failure_hint(failure)};
    case Fault::kNoInput: return open_failure(files.no_input);
    case Fault::kNoOutput: return open_failure(files.no_output);
    case Fault::kReadFailed: return read_failure(name_of(files.input));
    case Fault::kWriteFailed: return write_failure(name_of(*files.output));
  }
  std::abort();  // a run that did not fail has no failure to report
}

RunFailure with_missing_input_named(RunFailure failure, Operation operation, const std::string& read_name) {
  failure.hint = "No file named " + read_name + " here.\n";
  if (operation == Operation::kUnscramble)
    failure.hint += "Unscrambling reads the scrambled file: the name given, ending in .SCR.\n";
  return failure;
}

void end_run(const RunFailure& failure, const Screen& screen) {
  delete_run_files(failure.deletes);
  platform::remove_unnamed_run_files();
  if (failure.usage_first) screen.show_usage();
  screen.show_message(failure.message);
  screen.show_hint(failure.hint);
  std::exit(1);
}

void take_failure_path_when_memory_runs_out() {
  memory_reserve = new (std::nothrow) char[kReserve];
  std::set_new_handler(end_for_want_of_memory);
}

void show_failures_on(const Screen& screen) { screen_for_want_of_memory = &screen; }

}  // namespace veltrix
