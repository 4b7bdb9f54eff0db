// The run's work files and temporaries, their deletion sets, the copies
// between them and the one way a run ends on failure.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "stages/textfile.h"

namespace veltrix {

inline constexpr const char* kWorkFile = "scwork";
inline constexpr const char* kWorkFileScr = "scwork.SCR";
inline constexpr const char* kScrExtension = ".SCR";

enum class DeletionSet { kScrambleTemporaries, kUnscrambleTemporaries, kWorkFiles };

// Every file name the run owns in the current directory.
bool is_work_file_name(std::string_view name);

// Removes `name` if it is a regular file; a missing file is no error.
void delete_file(const char* name);
void delete_set(DeletionSet set);

// Prints `message` after deleting `sets` in order, and ends the run with
// exit status 1. The caller has closed its files.
[[noreturn]] void fail(std::initializer_list<DeletionSet> sets, std::string_view message);
// A read or write that failed: every work file and temporary goes, and so
// does a half-written output.
[[noreturn]] void fail_read(const std::string& name);
[[noreturn]] void fail_write(const std::string& name);

// Ends a stage's streaming: a read error on `in` or a failed write or close
// of `out` ends the run; otherwise both files are closed.
void finish_stage(TextFileReader& in, const std::string& in_name, TextFileWriter& out,
                  const std::string& out_name);

// One file-level stage: opens its input and output as text files, runs
// `body` over them and closes both. A file that cannot be opened deletes
// `cleanup` (if any) and ends the run with the stage's message.
struct StageFiles {
  std::string in, out;
  std::string no_input, no_output;  // the messages
  std::optional<DeletionSet> cleanup;
  bool delete_input = true;  // the stage's own input temporary goes when done
};
void run_stage(const StageFiles& files, const std::function<void(ByteSource&, ByteSink&)>& body);

enum class CopyResult { kCopied, kNoSource };
// Copies `from` to `to` byte for byte, `to` created owner-only. A source
// that cannot be opened leaves `to` as it was; a read or write error ends
// the run.
CopyResult copy_file(const std::string& from, const std::string& to);

// Moves a finished work file into place (same directory, so a rename).
void move_work_file(const char* from, const char* to);

// Writes `from` to `to` so that `to` is never seen half-written: the copy
// goes to a temporary in `to`'s directory and is renamed over it when
// complete. The new file has `to`'s old mode, or the default mode.
void publish_file(const std::string& from, const std::string& to);

// Holds an exclusive lock on the current directory until the process ends;
// waits while another run holds it. Goes on unlocked where locking is
// impossible.
void lock_current_directory();

// From now on SIGINT, SIGTERM and SIGHUP delete the work files and
// temporaries before the process ends with the signal.
void clean_up_on_signals();

}  // namespace veltrix
