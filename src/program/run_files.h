// The files a run works through in its directory, written down once: for
// every step of the pipeline, the file it reads and the file it writes, the
// message and the deletion sets when one of them cannot be opened, and
// whether its input goes when it is done.
//
//   scrambling    scwork -> ps1.scr -> ps2.scr -> ps3.scr -> scwork.SCR,
//                 which becomes the next pass's scwork
//   unscrambling  scwork.SCR -> psx.usr -> ps0.usr -> ps1.usr -> ps2.usr
//                 -> scwork, which becomes the next pass's scwork.SCR
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/pipeline.h"
#include "program/command_line.h"

namespace veltrix {

enum class RunFile {
  kWork,              // "scwork"
  kWorkScrambled,     // "scwork.SCR"
  kScrambleCoded,     // "ps1.scr"
  kScrambleLines,     // "ps2.scr"
  kScrambleMoved,     // "ps3.scr"
  kUnscrambleFound,   // "psx.usr"
  kUnscrambleBody,    // "ps0.usr"
  kUnscrambleLines,   // "ps1.usr"
  kUnscrambleJoined,  // "ps2.usr"
};
inline constexpr int kRunFiles = 9;

const char* name_of(RunFile file);

// Deletion sets, as bits; a failure deletes its sets in this order.
enum DeletionSet : unsigned {
  kNoDeletion = 0,
  kWorkFiles = 1,
  kScrambleTemporaries = 2,
  kUnscrambleTemporaries = 4,
  kAllRunFiles = 7,
};

// What a step that cannot open one of its files prints and deletes.
struct OpenFailure {
  std::string_view message;
  unsigned deletes = kNoDeletion;
};

struct StepFiles {
  Step step{};
  RunFile input{};
  std::optional<RunFile> output;
  OpenFailure no_input;
  OpenFailure no_output;
  bool input_goes_when_done = false;
  unsigned refusal_deletes = kNoDeletion;  // a step that can refuse the text
};

// The direction of the pipeline that `operation` runs (scrambling for the
// invalid one, which copies in as scrambling does).
Direction direction_of(Operation operation);
// The steps of one pass in `operation`, in the pipeline's order (the check
// before the first pass not among them).
std::span<const Step> pass_steps(Operation operation);
// The files of a step of the pipeline; a step without files (the
// hand-over) is a fault of the caller and ends the process.
const StepFiles& files_of(Step step);

// The file a pass starts from (the copy in writes it) and the file its
// result is in (the copy out reads it after the last pass).
RunFile pass_input(Operation operation);
RunFile pass_result(Operation operation);

// The sets a run in `operation` may delete: its own direction's, never
// the names the other direction works through.
unsigned deletion_sets_of(Operation operation);

// Removes the files of `sets` that this run created, and the user's own
// regular files at those names that an earlier run left; nothing while the
// run does not hold the directory's lock.
void delete_run_files(unsigned sets);

}  // namespace veltrix
