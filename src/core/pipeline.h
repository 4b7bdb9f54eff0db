// The three passes of a run, written once: each direction's order of steps
// is data here, and every front end runs that order.
//
// Scrambling checks the text, then runs three passes, pass i under pass
// key i: encode, break into lines, transpose the lines, wrap in an
// envelope; the envelope is the next pass's input. Unscrambling pass i
// undoes scrambling pass 2 - i under its key: strip the decoys, cut at the
// closing marker, restore the lines, join them, decode.
//
// The order runs in two forms over the same stages. Step by step over a
// Workspace, which says where every step reads and writes (the program's
// work files); and as one chain in memory (chain.h), where each stage
// hands its output straight to the next.
#pragma once

#include <memory>
#include <span>

#include <veltrix/veltrix.h>

#include "core/byte_loops.h"
#include "core/byte_stream.h"
#include "core/pass_keys.h"
#include "core/stage.h"
#include "core/suitability.h"

namespace veltrix {

enum class Direction { kScramble, kUnscramble };

enum class Step {
  kCheckSuitability,  // scrambling, before pass 0: reads the text, writes nothing of its own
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

inline constexpr Step kCheckFirst[] = {Step::kCheckSuitability};
inline constexpr Step kScramblePass[] = {Step::kEncode, Step::kBreakIntoLines, Step::kTransposeLines,
                                         Step::kWrapInEnvelope};
inline constexpr Step kUnscramblePass[] = {Step::kStripDecoys, Step::kCutAtClosingMarker, Step::kRestoreLines,
                                           Step::kJoinLines, Step::kDecode};

// What runs once before the first pass.
constexpr std::span<const Step> steps_before_passes(Direction direction) {
  if (direction == Direction::kScramble) return kCheckFirst;
  return {};
}
// The steps of every pass, in order.
constexpr std::span<const Step> pass_steps(Direction direction) {
  if (direction == Direction::kScramble) return kScramblePass;
  return kUnscramblePass;
}

// The key a pass runs under: unscrambling pass i undoes scrambling pass 2 - i.
constexpr int key_of_pass(Direction direction, int pass) {
  return direction == Direction::kScramble ? pass : kPasses - 1 - pass;
}

// What the stages of a run share besides the pass keys.
struct StageSettings {
  const Random* random = nullptr;  // scrambling: the decoys that are random by design
  LoopForm form = kFastestLoops;
};

// The stage of `step` in `pass`.
std::unique_ptr<Stage> make_stage(Direction direction, Step step, int pass, const PassKeys& keys,
                                  const StageSettings& settings);

// Why a run stopped.
enum class Fault {
  kNone,
  kRefused,   // the text: `refusal` says why
  kNoInput,   // the step's input could not be opened
  kNoOutput,  // the step's output could not be created
  kReadFailed,
  kWriteFailed,
};

// Where a run stopped, and why.
struct Failure {
  Fault fault = Fault::kNone;
  Step step = Step::kCheckSuitability;
  int pass = 0;
  Error refusal = Error::kNone;  // with kRefused
  // For kTooSmall and kNotEncodable: what the check counted.
  SuitabilityCheck check{};

  bool failed() const { return fault != Fault::kNone; }
};

// What the steps of a run tell as they finish, in either form.
class PassEvents {
 public:
  virtual ~PassEvents() = default;
  // A pass found no closing marker line and goes on with what it read.
  virtual void closing_marker_missing(int /*pass*/) {}
  // A pass found decoys its key does not write: the password is probably
  // wrong, or the text was changed. The pass goes on regardless.
  virtual void decoys_misfit(int /*pass*/) {}
  // The body lines of the envelope a mail carried are not all as the
  // format writes them: the text was changed on the way. The pass goes on.
  virtual void lines_changed(int /*pass*/) {}
};

// Where the passes keep the text between steps, when they run step by step.
class Workspace : public PassEvents {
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
  // not have been asked for), its output flushed: kNone, or kReadFailed
  // before kWriteFailed.
  virtual Fault close_step(Step step, int pass) = 0;
  // The step went through: nothing failed and its outcome let the run go on.
  virtual void step_done(Step /*step*/, int /*pass*/) {}
  // After passes 0 and 1: the pass's result becomes the next pass's input;
  // kNone or kWriteFailed.
  virtual Fault hand_over(int pass) = 0;
};

// Whether `step` reads the text its pass started from, rather than what
// the step before it wrote.
constexpr bool reads_pass_input(Step step) {
  return step == Step::kCheckSuitability || step == Step::kEncode || step == Step::kStripDecoys;
}

// Where a step that has had its whole input ends, in either form: step by
// step, over a Workspace; in memory, as a link of a chain.
class StepEnd {
 public:
  virtual ~StepEnd() = default;
  // The input the step's pass started from, again from its start, as a
  // text file reads it; each call starts a new read in place of the last.
  // nullptr when it cannot be read again.
  virtual ByteSource* read_input_again() = 0;
  // Whether there is an input to read again at all.
  virtual bool can_read_input_again() const { return true; }
  // The step's input and output are done with, its output flushed: kNone,
  // or kReadFailed before kWriteFailed.
  virtual Fault close() = 0;
  virtual PassEvents* events() = 0;
};

// Ends one step of `pass` whose stage has had its whole input and finished,
// and says whether the run goes on. A stage that found no opening marker
// line where its text may stand inside a mail message is replaced by a
// fresh one run over the text found there, into `out`. Then what went
// wrong first decides: a failed read (the step saw a text cut short, so its
// outcome counts for nothing), an input that could not be read again, the
// refusal, a failed write; the doubt and the caution are told on the way.
Failure end_step(Step step, int pass, std::unique_ptr<Stage>& stage, ByteSink& out, StepEnd& end, const PassKeys& keys,
                 const StageSettings& settings);

// Runs the order of `direction` step by step over `workspace`. Without a
// failure, the last pass's output is the result.
Failure run_steps(Workspace& workspace, Direction direction, const PassKeys& keys, const StageSettings& settings);

// The same for each direction.
Failure scramble(Workspace& workspace, const PassKeys& keys, const Random& random, LoopForm form = kFastestLoops);
Failure unscramble(Workspace& workspace, const PassKeys& keys, LoopForm form = kFastestLoops);

}  // namespace veltrix
