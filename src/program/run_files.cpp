/*
 * Holds one constant table that gives each listed step its input, output, failure messages and
 * deletion sets, and answers questions about files from it. An operation is first reduced to a
 * direction, the direction to its steps, and a step to its table row, so the start and result of a
 * pass follow from the rows. Deletion sets are bit masks, and only delete_run_files turns them
 * into file names. It acts only while the run holds the directory lock.
 */
#include "program/run_files.h"

#include <array>
#include <cstdlib>

#include "program/platform.h"

namespace veltrix {

namespace {

// Indexed by the numeric value of RunFile, so the order here must stay that of the enum.
constexpr std::array<const char*, kRunFiles> kNames = {
    "scwork", "scwork.SCR", "ps1.scr", "ps2.scr", "ps3.scr", "psx.usr", "ps0.usr", "ps1.usr", "ps2.usr",
};

// Row n belongs to the DeletionSet bit 1 << n. Places left out of the shorter rows are
// zero-filled, and zero is RunFile::kWork, so they name a real file.
constexpr RunFile kSetMembers[][4] = {
    {RunFile::kWork, RunFile::kWorkScrambled},
    {RunFile::kScrambleCoded, RunFile::kScrambleLines, RunFile::kScrambleMoved},
    {RunFile::kUnscrambleFound, RunFile::kUnscrambleBody, RunFile::kUnscrambleLines, RunFile::kUnscrambleJoined},
};
// Used entries in each row above. Going past them in the kScrambleTemporaries row would delete
// "scwork" as well.
constexpr int kSetSizes[] = {2, 3, 4};

constexpr std::string_view kCannotOpenInput = "\n\nERROR - Cannot open input file.\n\n";
constexpr std::string_view kCannotOpenOutput = "\n\nERROR - Cannot open output file.\n\n";

// The check reads the work file before the first pass, and writes nothing.
// Every step's files, in the order of the pipeline. A refusal deletes
// the work files, and unscrambling's temporaries with them.
constexpr StepFiles kStepFiles[] = {
    {Step::kCheckSuitability,
     RunFile::kWork,
     std::nullopt,
     {"ERROR - Cannot open workfile.\n\n", kWorkFiles},
     {},
     false,
     kWorkFiles},
    {Step::kEncode,
     RunFile::kWork,
     RunFile::kScrambleCoded,
     {kCannotOpenInput, kNoDeletion},
     {"\n\nERROR - Cannot open encoding file.\n\n", kNoDeletion},
     false},  // the work file stays for the hand-over
    {Step::kBreakIntoLines,
     RunFile::kScrambleCoded,
     RunFile::kScrambleLines,
     {"\n\nERROR - Encoding information not found.\n\n", kScrambleTemporaries},
     {"\n\nERROR - Cannot open assembly output file.\n\n", kScrambleTemporaries},
     true},
    {Step::kTransposeLines,
     RunFile::kScrambleLines,
     RunFile::kScrambleMoved,
     {"\n\nERROR - Cannot open assembled file.\n\n", kScrambleTemporaries},
     {"\n\nERROR Cannot open final output file.\n\n", kScrambleTemporaries},
     true},
    {Step::kWrapInEnvelope,
     RunFile::kScrambleMoved,
     RunFile::kWorkScrambled,
     {"\n\nERROR - Cannot open Encryption file - scwork\n\n", kScrambleTemporaries},
     {kCannotOpenOutput, kScrambleTemporaries},
     true},
    {Step::kStripDecoys,
     RunFile::kWorkScrambled,
     RunFile::kUnscrambleFound,
     {kCannotOpenInput, kNoDeletion},
     {"\n\nERROR - Cannot open Decryption file.\n\n", kUnscrambleTemporaries},
     false,
     kWorkFiles | kUnscrambleTemporaries},
    {Step::kCutAtClosingMarker,
     RunFile::kUnscrambleFound,
     RunFile::kUnscrambleBody,
     {kCannotOpenInput, kNoDeletion},
     {kCannotOpenOutput, kNoDeletion},
     true},
    {Step::kRestoreLines,
     RunFile::kUnscrambleBody,
     RunFile::kUnscrambleLines,
     {kCannotOpenInput, kUnscrambleTemporaries},
     {"\n\nERROR - Cannot open unscramble file.\n\n", kUnscrambleTemporaries},
     true},
    {Step::kJoinLines,
     RunFile::kUnscrambleLines,
     RunFile::kUnscrambleJoined,
     {"\n\nERROR - Decoding information not found.\n\n", kUnscrambleTemporaries},
     {"\n\nERROR - Cannot open dissassembly file.\n\n", kUnscrambleTemporaries},
     true},
    {Step::kDecode,
     RunFile::kUnscrambleJoined,
     RunFile::kWork,
     {kCannotOpenInput, kUnscrambleTemporaries},
     {kCannotOpenOutput, kUnscrambleTemporaries},
     true},
};

}  // namespace

const char* name_of(RunFile file) { return kNames[static_cast<std::size_t>(file)]; }

Direction direction_of(Operation operation) {
  return operation == Operation::kUnscramble ? Direction::kUnscramble : Direction::kScramble;
}

// The inner call picks the overload taking a Direction, so this does not call itself.
std::span<const Step> pass_steps(Operation operation) { return pass_steps(direction_of(operation)); }

const StepFiles& files_of(Step step) {
  for (const StepFiles& files : kStepFiles)
    if (files.step == step) return files;
  // Reached for a step without a row, as there is no entry to return a reference to.
  std::abort();
}

RunFile pass_input(Operation operation) { return files_of(pass_steps(operation).front()).input; }
// The dereference needs the last step of either direction to have an output; in the table only the
// check has none.
RunFile pass_result(Operation operation) { return *files_of(pass_steps(operation).back()).output; }

// Unscrambling gives 1 | 4 = 5, any other operation 1 | 2 = 3.
unsigned deletion_sets_of(Operation operation) {
  return kWorkFiles | (operation == Operation::kUnscramble ? kUnscrambleTemporaries : kScrambleTemporaries);
}

void delete_run_files(unsigned sets) {
  // Without the lock another run may own these names now.
  if (!platform::holds_directory_lock()) return;
  // With sets = 5, bits 0 and 2 are on: rows 0 and 2 go, row 1 is skipped. kNoDeletion matches no
  // row.
  for (int set = 0; set < 3; ++set) {
    if ((sets & (1u << set)) == 0) continue;
    for (int k = 0; k < kSetSizes[set]; ++k) {
      const char* name = name_of(kSetMembers[set][k]);
      platform::remove_run_file(name);
      // One left by an earlier run, killed say, goes too.
      platform::remove_own_regular_file(name);
    }
  }
}

}  // namespace veltrix
