#include "program/failure.h"

#include <cstdlib>

#include <veltrix/veltrix.h>

#include "core/hints.h"

namespace veltrix {

namespace {

RunFailure io_failure(const char* what, const std::string& name) {
  return {"\n\nERROR - Cannot " + std::string(what) + " file - " + name + "\n\n", false, kAllRunFiles};
}

RunFailure open_failure(const OpenFailure& open) { return {std::string(open.message), false, open.deletes}; }

}  // namespace

RunFailure read_failure(const std::string& name) { return io_failure("read", name); }
RunFailure write_failure(const std::string& name) { return io_failure("write", name); }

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

void end_run(const RunFailure& failure, const Screen& screen) {
  delete_run_files(failure.deletes);
  if (failure.usage_first) screen.show_usage();
  screen.show_message(failure.message);
  screen.show_hint(failure.hint);
  std::exit(1);
}

}  // namespace veltrix
