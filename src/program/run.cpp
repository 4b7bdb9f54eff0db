#include "program/run.h"

#include <cstdlib>
#include <string>

#include "core/pass_keys.h"
#include "core/pipeline.h"
#include "program/command_line.h"
#include "program/file_workspace.h"
#include "program/platform.h"
#include "program/progress.h"
#include "program/run_files.h"

namespace veltrix {

namespace {

constexpr std::string_view kReservedName = "\nERROR - File name is reserved for work files.\n\n";
constexpr std::string_view kEmptyOutputName = "\nERROR - Output file name is empty.\n\n";
constexpr std::string_view kInvalidCommand = "\nERROR - Invalid Command.\n\n";

// What follows the last '/' of `path`: empty for "DOCS/" and "".
std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `path` names one of the run's own files in the current directory,
// however the directory is spelled.
bool names_run_file(const std::string& path) {
  if (!is_run_file_name(file_name_of(path))) return false;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  return platform::same_directory(slash == 0 ? "/" : path.substr(0, slash), ".");
}

// Names the run could not go through with, refused before any file is
// touched: unscrambling ".TXT" or "DOCS/" would do all the work and then
// have no name to write; an invalid operation writes nothing.
std::optional<RunFailure> refuse_unusable_names(Operation operation, const UserFiles& user) {
  if (names_run_file(user.read) || names_run_file(user.written)) return RunFailure{std::string(kReservedName)};
  if (operation != Operation::kInvalid && file_name_of(user.written).empty())
    return RunFailure{std::string(kEmptyOutputName)};
  return std::nullopt;
}

std::optional<RunFailure> copy_in(const UserFiles& user, RunFile work) {
  platform::File from = platform::open_user_file(user.read);
  // A missing input (a directory holds no text, and is none either) leaves
  // no work file, and the first step that reads one says so.
  if (!from.valid()) return std::nullopt;
  platform::File to = platform::create_run_file(name_of(work));
  if (!to.valid()) return write_failure(name_of(work));
  switch (platform::copy_contents(from, to)) {
    case platform::CopyResult::kCopied: break;
    case platform::CopyResult::kReadFailed: return read_failure(user.read);
    case platform::CopyResult::kWriteFailed: return write_failure(name_of(work));
  }
  if (!to.close()) return write_failure(name_of(work));
  return std::nullopt;
}

std::optional<RunFailure> publish(Operation operation, const UserFiles& user) {
  const char* result = name_of(pass_result(operation));
  switch (platform::publish(result, user.written, {})) {
    case platform::PublishResult::kPublished: return std::nullopt;
    case platform::PublishResult::kReadFailed: return read_failure(result);
    case platform::PublishResult::kWriteFailed: return write_failure(user.written);
  }
  return std::nullopt;
}

std::uint64_t size_of(RunFile file) {
  platform::File opened = platform::open_run_file(name_of(file));
  return opened.valid() ? opened.size() : 0;
}

}  // namespace

std::optional<RunFailure> run(int argc, char** argv, const std::string& password, Screen& screen) {
  screen.show_title();
  std::srand(platform::clock_seed() & 0xFFFFu);

  const CommandLineCheck check = check_command_line(argc, password);
  if (check.problem != CommandLineProblem::kNone)
    return RunFailure{std::string(message(check.password_error)), true, kNoDeletion};
  const PassKeys keys(password);
  const Operation operation = operation_of(argv[1]);
  const UserFiles user = user_files(operation, argv[3]);
  if (auto refused = refuse_unusable_names(operation, user)) return refused;

  platform::lock_current_directory("");
  platform::clean_up_on_ending_signals([] { delete_run_files(kAllRunFiles); });
  delete_run_files(kWorkFiles);  // never take a stale one for the input
  const RunFile work = pass_input(operation == Operation::kInvalid ? Operation::kScramble : operation);
  if (auto failure = copy_in(user, work)) return failure;
  screen.show_banner();
  if (operation == Operation::kInvalid) return RunFailure{std::string(kInvalidCommand), true, kNoDeletion};

  Progress progress(screen);
  progress.start(size_of(work), static_cast<int>(pass_steps(operation).size()));
  FileWorkspace workspace(operation, screen, progress);
  const Failure failure = operation == Operation::kScramble
                              ? scramble(workspace, keys, [] { return std::rand(); })
                              : unscramble(workspace, keys);
  if (failure.failed()) return failure_of(operation, failure);

  if (auto published = publish(operation, user)) return published;
  screen.show_banner();
  delete_run_files(kWorkFiles);
  return std::nullopt;
}

}  // namespace veltrix
