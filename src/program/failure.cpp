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
  const StepFiles& files = files_of(operation, failure.step);
  switch (failure.fault) {
    case Fault::kNone: break;
    case Fault::kNoInput: return open_failure(files.no_input);
    case Fault::kNoOutput: return open_failure(files.no_output);
    case Fault::kReadFailed: return read_failure(name_of(files.input));
    case Fault::kWriteFailed: return write_failure(name_of(*files.output));
    case Fault::kTooSmall:
      return {std::string(message(Error::kTooSmall)), false, kWorkFiles, failure_hint(failure)};
    case Fault::kNotEncodable:
      return {std::string(message(Error::kNotEncodable)), false, kWorkFiles, failure_hint(failure)};
    case Fault::kMarkerMissing:
      return {std::string(message(Error::kMarkerMissing)), false, kWorkFiles | kUnscrambleTemporaries,
              failure_hint(failure)};
  }
  return {};
}

void end_run(const RunFailure& failure, const Screen& screen) {
  delete_run_files(failure.deletes);
  if (failure.usage_first) screen.show_usage();
  screen.show_message(failure.message);
  screen.show_hint(failure.hint);
  std::exit(1);
}

}  // namespace veltrix
