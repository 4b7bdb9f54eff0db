// The three passes of a run, written once. The program runs them over its
// work files, the library and the fuzzers in memory: each gives the
// pipeline a Workspace, which says where every step reads and writes.
//
// Scrambling checks the text, then runs three passes, pass i under pass
// key i: encode, break into lines, transpose the lines, wrap in an
// envelope; the envelope is the next pass's input. Unscrambling pass i
// undoes scrambling pass 2 - i under its key: strip the decoys, cut at the
// closing marker, restore the lines, join them, decode.
#pragma once

#include <veltrix/veltrix.h>

#include "core/byte_loops.h"
#include "core/byte_stream.h"
#include "core/pass_keys.h"
#include "core/suitability.h"

namespace veltrix {

enum class Step {
  kCheckSuitability,  // scrambling, before pass 0: reads the text, writes nothing
  kEncode,
  kBreakIntoLines,
  kTransposeLines,
  kWrapInEnvelope,
  kStripDecoys,
  kCutAtClosingMarker,
  kRestoreLines,
  kJoinLines,
  kDecode,
  kHandOver,  // after passes 0 and 1: the pass's result becomes the next pass's input
};
inline constexpr int kSteps = static_cast<int>(Step::kHandOver) + 1;

// Whether `step` reads the text its pass started from, rather than what
// the step before it wrote.
constexpr bool reads_pass_input(Step step) {
  return step == Step::kCheckSuitability || step == Step::kEncode || step == Step::kStripDecoys;
}

enum class Fault {
  kNone,
  kNoInput,        // the step's input could not be opened
  kNoOutput,       // the step's output could not be created
  kReadFailed,
  kWriteFailed,
  kTooSmall,       // the check: fewer than 56 characters
  kNotEncodable,   // the check: one character is a third or more
  kMarkerMissing,  // no opening marker line
};

// Where a run stopped, and why.
struct Failure {
  Fault fault = Fault::kNone;
  Step step = Step::kCheckSuitability;
  int pass = 0;
  // For kTooSmall and kNotEncodable: what the check counted.
  SuitabilityCheck check{};

  bool failed() const { return fault != Fault::kNone; }
};

// How a step's reads and writes went.
struct StepIo {
  bool read_failed = false;
  bool write_failed = false;
};

// Where the passes keep the text between steps.
class Workspace {
 public:
  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  virtual ~Workspace() = default;

  virtual void begin_pass(int /*pass*/) {}
  // The input of `step` in `pass`; nullptr when it cannot be opened.
  virtual ByteSource* open_input(Step step, int pass) = 0;
  // Another read of the text `pass` started from, from its beginning, while
  // the step's own input stays open; for a step that reads it and looks
  // further. Each call starts a new read in place of the last one, which
  // close_step also ends, counting its failed reads. nullptr when it cannot
  // be opened.
  virtual ByteSource* read_pass_input_again(Step step, int pass) = 0;
  // Its output; nullptr when it cannot be created.
  virtual ByteSink* open_output(Step step, int pass) = 0;
  // Closes what open_input and open_output gave for the step (either may
  // not have been asked for), its output flushed.
  virtual StepIo close_step(Step step, int pass) = 0;
  // The step went through: nothing failed and its verdict let the run go on.
  virtual void step_done(Step /*step*/, int /*pass*/) {}
  // After passes 0 and 1: the pass's result becomes the next pass's input.
  virtual StepIo hand_over(int pass) = 0;
  // A pass found no closing marker line and goes on with what it read.
  virtual void closing_marker_missing(int /*pass*/) {}
  // A pass found decoys its key does not write: the password is probably
  // wrong, or the text was changed. The pass goes on regardless.
  virtual void decoys_misfit(int /*pass*/) {}
};

// `random` draws the decoys that are random by design. Without a failure,
// the last pass's output is the scrambled file.
Failure scramble(Workspace& workspace, const PassKeys& keys, const Random& random);

// Without a failure, the last pass's output is the plain text. `form`
// picks the byte loops of the steps (the workspace picks its own).
Failure unscramble(Workspace& workspace, const PassKeys& keys, LoopForm form = kFastestLoops);

}  // namespace veltrix
