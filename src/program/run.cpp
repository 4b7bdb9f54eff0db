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
constexpr const char* kPrivateDirectory = "a directory of the run's own";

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

// Copies `from` into the run file `to`, made new; `from_name` and
// `to_name` go into the messages.
std::optional<RunFailure> copy_into_run_file(platform::File& from, const std::string& from_name, RunFile to) {
  platform::File copy = platform::create_run_file(name_of(to));
  if (!copy.valid()) return write_failure(name_of(to));
  switch (platform::copy_contents(from, copy)) {
    case platform::CopyResult::kCopied: break;
    case platform::CopyResult::kReadFailed: return read_failure(from_name);
    case platform::CopyResult::kWriteFailed: return write_failure(name_of(to));
  }
  if (!copy.close()) return write_failure(name_of(to));
  return std::nullopt;
}

// The three passes over the run files, from the pass input file the copy
// in wrote to the pass result file.
std::optional<RunFailure> run_passes(Operation operation, const PassKeys& keys, Screen& screen) {
  Progress progress(screen);
  progress.start(size_of(pass_input(operation)), static_cast<int>(pass_steps(operation).size()));
  FileWorkspace workspace(operation, screen, progress);
  const Failure failure = operation == Operation::kScramble
                              ? scramble(workspace, keys, [] { return std::rand(); })
                              : unscramble(workspace, keys);
  if (failure.failed()) return failure_of(operation, failure);
  return std::nullopt;
}

constexpr const char* kStandardInput = "standard input";
constexpr const char* kStandardOutput = "standard output";

// The filter inside its private directory: standard input copied in, the
// passes, and only then the result onto standard output.
std::optional<RunFailure> filter_through_private_directory(Operation operation, const PassKeys& keys,
                                                           Screen& screen) {
  platform::File in = platform::standard_input();
  if (!in.valid()) return read_failure(kStandardInput);
  if (auto failure = copy_into_run_file(in, kStandardInput, pass_input(operation))) return failure;
  screen.show_banner();
  if (auto failure = run_passes(operation, keys, screen)) return failure;
  platform::File result = platform::open_run_file(name_of(pass_result(operation)));
  if (!result.valid()) return read_failure(name_of(pass_result(operation)));
  platform::File out = platform::standard_output();
  switch (out.valid() ? platform::copy_contents(result, out) : platform::CopyResult::kWriteFailed) {
    case platform::CopyResult::kCopied: break;
    case platform::CopyResult::kReadFailed: return read_failure(name_of(pass_result(operation)));
    case platform::CopyResult::kWriteFailed: return write_failure(kStandardOutput);
  }
  if (!out.close()) return write_failure(kStandardOutput);
  screen.show_banner();
  return std::nullopt;
}

// "-" for the file: the text comes from standard input and the result goes
// to standard output. The run's files live in a directory of its own,
// removed whole however the run ends, so the current directory is never
// touched and needs no lock.
std::optional<RunFailure> run_filter(Operation operation, const PassKeys& keys, Screen& screen) {
  if (operation == Operation::kInvalid) return RunFailure{std::string(kInvalidCommand), true, kNoDeletion};
  if (!platform::enter_private_directory()) return write_failure(kPrivateDirectory);
  platform::clean_up_on_ending_signals([] {
    delete_run_files(kAllRunFiles);
    platform::remove_private_directory();
  });
  std::optional<RunFailure> failure = filter_through_private_directory(operation, keys, screen);
  delete_run_files(kAllRunFiles);
  platform::remove_private_directory();
  if (failure) failure->deletes = kNoDeletion;  // gone with the directory
  return failure;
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
  if (names_standard_streams(argv[3])) return run_filter(operation, keys, screen);
  const UserFiles user = user_files(operation, argv[3]);
  if (auto refused = refuse_unusable_names(operation, user)) return refused;

  platform::lock_current_directory("");
  platform::clean_up_on_ending_signals([] { delete_run_files(kAllRunFiles); });
  delete_run_files(kWorkFiles);  // never take a stale one for the input
  // A missing input (a directory holds no text, and is none either) leaves
  // no work file, and the first step that reads one says so.
  const RunFile work = pass_input(operation == Operation::kInvalid ? Operation::kScramble : operation);
  if (platform::File from = platform::open_user_file(user.read); from.valid())
    if (auto failure = copy_into_run_file(from, user.read, work)) return failure;
  screen.show_banner();
  if (operation == Operation::kInvalid) return RunFailure{std::string(kInvalidCommand), true, kNoDeletion};
  if (auto failure = run_passes(operation, keys, screen)) return failure;

  if (auto published = publish(operation, user)) return published;
  screen.show_banner();
  delete_run_files(kWorkFiles);
  return std::nullopt;
}

}  // namespace veltrix
