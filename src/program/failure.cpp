#include "program/failure.h"

#include <cstdlib>
#include <memory>
#include <mutex>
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
void* memory_reserve = nullptr;

void delete_and_tell(const RunFailure& failure, const Screen& screen) {
  delete_run_files(failure.deletes);
  platform::remove_unnamed_run_files();
  if (failure.usage_first) screen.show_usage();
  screen.show_message(failure.message);
  screen.show_hint(failure.hint);
}

// Before the screen is made, the message goes to standard error. Any
// thread may get here: the first one ends the process, a second one waits
// for that, and one that runs out again on the way ends it at once. The
// end is _Exit, not exit: other threads (the filter's passes) may still be
// running, and exit would destroy what they use under them.
[[noreturn]] void end_for_want_of_memory() {
  thread_local bool ending = false;
  if (ending) {
    platform::show(platform::Stream::kError, kNotEnoughMemory);
    std::_Exit(1);
  }
  ending = true;
  static std::mutex first_only;
  first_only.lock();  // never given back
  std::free(memory_reserve);
  memory_reserve = nullptr;
  if (screen_for_want_of_memory) {
    delete_and_tell({kNotEnoughMemory, false, kAllRunFiles}, *screen_for_want_of_memory);
  } else {
    delete_run_files(kAllRunFiles);
    platform::remove_unnamed_run_files();
    platform::show(platform::Stream::kError, kNotEnoughMemory);
  }
  std::_Exit(1);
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
  delete_and_tell(failure, screen);
  std::exit(1);
}

// operator new[] (nothrow) throws inside and catches again, which itself
// takes memory a tight limit may not have: malloc asks without a throw.
void take_failure_path_when_memory_runs_out() { std::set_new_handler(end_for_want_of_memory); }

void set_memory_aside_for_failure() {
  memory_reserve = std::malloc(kReserve);
  if (memory_reserve == nullptr) end_for_want_of_memory();
}

void show_failures_on(const Screen& screen) { screen_for_want_of_memory = &screen; }

}  // namespace veltrix
