#include "program/run.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/hints.h"
#include "core/pass_keys.h"
#include "core/pipeline.h"
#include "program/command_line.h"
#include "program/file_workspace.h"
#include "program/filter.h"
#include "program/password_source.h"
#include "program/platform.h"
#include "program/progress.h"
#include "program/run_files.h"
#include "program/vector_cap.h"

namespace veltrix {

namespace {

constexpr std::string_view kReservedName = "\nERROR - File name is reserved for work files.\n\n";
constexpr std::string_view kEmptyOutputName = "\nERROR - Output file name is empty.\n\n";
constexpr std::string_view kCannotLock = "\nERROR - Cannot lock the current directory.\n\n";
constexpr std::string_view kWaiting = "Waiting for another run in this directory to end.\n";
constexpr std::string_view kHolderUnknown = "The process that holds its lock cannot be named here.\n";
// How long a run waits without a word where nobody watches the screen.
constexpr std::chrono::seconds kQuietWait{10};

constexpr unsigned kSetIdAndSticky = 07000;

std::size_t last_separator(const std::string& path) { return path.find_last_of(platform::directory_separators()); }

// What follows the last directory separator of `path`: empty for "DOCS/"
// and "".
std::string file_name_of(const std::string& path) {
  const std::size_t slash = last_separator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `path` names one of the run's own files in the current directory
// (the lock's among them), however it is spelled.
bool names_run_file(const std::string& path) {
  for (int file = 0; file < kRunFiles; ++file)
    if (platform::names_file_in_current_directory(path, name_of(static_cast<RunFile>(file)))) return true;
  return platform::names_file_in_current_directory(path, platform::kDirectoryLockFile);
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

// Says that the run waits, and for whom.
std::string waiting_message() {
  const std::string holder = platform::directory_lock_holder();
  return std::string(kWaiting) + (holder.empty() ? std::string(kHolderUnknown) : "It is held by " + holder + ".\n");
}

// Runs in one directory take turns; a run never goes on unlocked. A run
// that must wait says so at once where someone watches it, else on
// standard error once the wait is long enough to wonder about.
std::optional<RunFailure> lock_current_directory(const Screen& screen) {
  using platform::DirectoryLock;
  DirectoryLock lock = platform::lock_current_directory(std::chrono::milliseconds(0));
  if (lock == DirectoryLock::kBusy) {
    if (screen.is_terminal()) {
      screen.show(waiting_message());
    } else if (platform::is_terminal(platform::Stream::kError)) {
      platform::show(platform::Stream::kError, waiting_message());
    } else {
      lock = platform::lock_current_directory(kQuietWait);
      if (lock == DirectoryLock::kBusy) platform::show(platform::Stream::kError, waiting_message());
    }
    if (lock == DirectoryLock::kBusy) lock = platform::lock_current_directory(std::nullopt);
  }
  if (lock != DirectoryLock::kHeld) return RunFailure{std::string(kCannotLock)};
  return std::nullopt;
}

// Copies `from` into the run file `to`, made new; `from_name` goes into
// the messages.
std::optional<RunFailure> copy_into_run_file(platform::File& from, const std::string& from_name, RunFile to) {
  platform::NewFile copy = platform::create_run_file(name_of(to));
  if (copy.creation != platform::Creation::kCreated) return write_failure(name_of(to));
  if (auto failure = transfer_failure(platform::copy_contents(from, copy.file), from_name, name_of(to))) return failure;
  if (!copy.file.close()) return write_failure(name_of(to));
  return std::nullopt;
}

// The output gets the input's permission bits, without set-ID and sticky
// bits, and never more than a file of the user's own at the output name
// had: a text kept owner-only stays so both ways, and replacing a
// protected file never opens it up.
unsigned output_mode(unsigned input_mode, const std::string& output) {
  unsigned mode = input_mode & ~kSetIdAndSticky;
  if (const std::optional<unsigned> old = platform::mode_of_own_regular_file(output)) mode &= *old;
  return mode;
}

std::optional<RunFailure> publish(Operation operation, const UserFiles& user, unsigned input_mode) {
  const char* result = name_of(pass_result(operation));
  return transfer_failure(platform::publish(result, user.written, output_mode(input_mode, user.written)), result,
                          user.written);
}

std::uint64_t size_of(RunFile file) {
  const platform::File opened = platform::open_run_file(name_of(file));
  return opened.valid() ? opened.size() : 0;
}

// The three passes over the run files, from the pass input file the copy
// in wrote to the pass result file. `doubts` tells whether a pass found
// decoys its key does not write, or lines the format does not.
std::optional<RunFailure> run_passes(Operation operation, const PassKeys& keys, Screen& screen, RunDoubts& doubts) {
  Progress progress(screen);
  progress.start(size_of(pass_input(operation)), static_cast<int>(pass_steps(operation).size()));
  const LoopForm cap = vector_cap_of_run();
  FileWorkspace workspace(operation, screen, progress, cap);
  const Failure failure = operation == Operation::kScramble ? scramble(
                                                                  workspace, keys, [] { return std::rand(); }, cap)
                                                            : unscramble(workspace, keys, cap);
  doubts.decoys_misfit = workspace.decoys_did_not_fit();
  doubts.lines_changed = workspace.lines_were_changed();
  if (failure.failed()) return failure_of(operation, failure);
  return std::nullopt;
}

// The user's file in, the passes, the result out under the output name.
std::optional<RunFailure> run_over_files(Operation operation, const PassKeys& keys, const std::string& name,
                                         Screen& screen) {
  const UserFiles user = user_files(operation, name);
  if (auto refused = refuse_unusable_names(operation, user)) return refused;
  if (auto refused = lock_current_directory(screen)) return refused;
  platform::keep_freed_blocks_for_reuse();

  // Never take a work file left by an earlier run for the input.
  for (RunFile work : {RunFile::kWork, RunFile::kWorkScrambled}) platform::remove_name(name_of(work));
  // A missing input leaves no work file, and the first step that reads one
  // says so.
  const RunFile work = pass_input(operation == Operation::kInvalid ? Operation::kScramble : operation);
  unsigned input_mode = 0;
  bool input_found = false;
  if (platform::File input = platform::open_input(user.read); input.valid()) {
    input_found = true;
    input_mode = platform::mode_of(input);
    if (auto failure = copy_into_run_file(input, user.read, work)) return failure;
  }
  screen.show_banner();
  if (operation == Operation::kInvalid) return invalid_command_failure();
  RunDoubts doubts;
  if (auto failure = run_passes(operation, keys, screen, doubts))
    return input_found ? failure : with_missing_input_named(*failure, operation, user.read);

  if (auto failure = publish(operation, user, input_mode)) return failure;
  screen.show_banner();
  if (const std::string hint = outcome_hint({}, doubts); !hint.empty()) screen.show_hint(hint);
  delete_run_files(kWorkFiles);
  platform::unlock_current_directory();
  return std::nullopt;
}

}  // namespace

std::optional<RunFailure> run(std::vector<std::string>& words, Screen& screen) {
  screen.show_title();
  std::srand(platform::clock_seed() & 0xFFFFu);

  if (words.size() == kCommandLineWords)
    if (auto failure = take_password(words[kPasswordWord], operation_of(words[kOperationWord]) == Operation::kScramble))
      return failure;
  if (const std::optional<Error> refusal = command_line_refusal(words))
    return RunFailure{std::string(message(*refusal)), true, kNoDeletion};
  const PassKeys keys(words[kPasswordWord]);
  const Operation operation = operation_of(words[kOperationWord]);
  const std::string& name = words[kFileWord];
  // The filter names no file, and the current directory is none of its
  // business.
  if (names_standard_streams(name)) return run_filter(operation, keys, screen);
  std::optional<RunFailure> failure = run_over_files(operation, keys, name, screen);
  if (failure) failure->deletes &= deletion_sets_of(operation);
  return failure;
}

}  // namespace veltrix
