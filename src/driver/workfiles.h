// The run's work files and temporaries, their deletion sets, the copies
// between them and the one way a run ends on failure. Every file of the run
// is created by the run itself, and only those are ever deleted (see
// platform.h).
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

// Deletes `name`, or the members of `set`, that this run created; any
// other file of such a name stays.
void delete_file(const std::string& name);
void delete_set(DeletionSet set);

// Removes the work files an earlier run may have left, so that none of them
// is taken for this run's input.
void remove_stale_work_files();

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

// Copies the user's file `from` byte for byte into the new work file `to`.
// Returns the permission bits of `from`, or nothing when it cannot be
// opened (and `to` is not created); a read or write error ends the run.
std::optional<unsigned> copy_in(const std::string& from, const std::string& to);

// Moves a finished work file into place (same directory, so a rename).
void move_work_file(const char* from, const char* to);

// The permission bits of an output made from an input with `input_mode`:
// the input's, without set-ID and sticky bits, and never wider than those
// of a regular file of the user's own that holds `output` now.
unsigned output_mode(unsigned input_mode, const std::string& output);

// Puts the finished work file `from` at `to`, so that `to` is never seen
// half-written and no other name of the text is left (platform::publish);
// `to` gets output_mode(input_mode, to).
void publish_file(const std::string& from, const std::string& to, unsigned input_mode);

// Holds an exclusive lock on the current directory until the process ends.
// While another run holds it, says so on a terminal and waits; where the
// directory cannot be locked, ends the run before anything is touched.
void lock_current_directory();

}  // namespace veltrix
