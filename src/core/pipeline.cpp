#include "core/pipeline.h"

#include <cstdlib>

#include "core/alphabet.h"
#include "core/envelope.h"
#include "core/line_assembly.h"
#include "core/line_transposition.h"
#include "core/mail_message.h"
#include "core/substitution.h"
#include "core/suitability.h"

namespace veltrix {

namespace {

// The first pass's input holds no opening marker line: it may be a whole
// mail message, with the scrambled text in an encoded part or a quoted
// reply. A first read finds where, a second gives that text to a fresh
// stripper; kNoInput when the input cannot be read again.
Fault strip_decoys_inside_message(Workspace& workspace, int pass, const PassKeys& keys, ByteSink& out,
                                  StageOutcome& outcome) {
  ByteSource* message = workspace.read_pass_input_again(Step::kStripDecoys, pass);
  if (!message) return Fault::kNoInput;
  const std::optional<FoundText> found = find_scrambled_text(*message);
  if (!found) return Fault::kNone;
  message = workspace.read_pass_input_again(Step::kStripDecoys, pass);
  if (!message) return Fault::kNoInput;
  FoundTextSource text(*message, *found);
  const auto stripper = make_stage(Direction::kUnscramble, Step::kStripDecoys, pass, keys, {});
  run_stage(*stripper, text, out);
  outcome = stripper->outcome();
  return Fault::kNone;
}

// Runs one step: it reads `step`'s input and writes its output, the check
// into nothing. What goes wrong first decides: an input or output that
// cannot be opened, a failed read (the step saw a text cut short, so its
// outcome counts for nothing), the refusal, a failed write.
Failure run_step(Workspace& workspace, Stage& stage, Step step, int pass, const PassKeys& keys) {
  ByteSource* in = workspace.open_input(step, pass);
  if (!in) return {Fault::kNoInput, step, pass};
  const bool writes = step != Step::kCheckSuitability;
  ByteSink* out = writes ? workspace.open_output(step, pass) : nullptr;
  if (writes && !out) {
    workspace.close_step(step, pass);
    return {Fault::kNoOutput, step, pass};
  }
  StageOutcome outcome;
  SuitabilityCheck check;
  Fault read_again = Fault::kNone;
  if (writes) {
    run_stage(stage, *in, *out);
    outcome = stage.outcome();
    // The later passes read what the first one wrote, never a mail.
    if (step == Step::kStripDecoys && pass == 0 && outcome.refusal == Error::kMarkerMissing)
      read_again = strip_decoys_inside_message(workspace, pass, keys, *out, outcome);
  } else {
    check = check_suitability(*in);
    outcome.refusal = check.verdict;
  }
  const Fault io = workspace.close_step(step, pass);
  if (io == Fault::kReadFailed) return {io, step, pass};
  if (read_again != Fault::kNone) return {read_again, step, pass};
  if (outcome.refusal != Error::kNone) return {Fault::kRefused, step, pass, outcome.refusal, check};
  if (outcome.decoys_misfit) workspace.decoys_misfit(pass);
  if (outcome.closing_marker_missing) workspace.closing_marker_missing(pass);
  if (io != Fault::kNone) return {io, step, pass};
  workspace.step_done(step, pass);
  return {};
}

}  // namespace

std::unique_ptr<Stage> make_stage(Direction direction, Step step, int pass, const PassKeys& keys,
                                  const StageSettings& settings) {
  const int key_index = key_of_pass(direction, pass);
  const PassKey& key = keys[key_index];
  switch (step) {
    case Step::kCheckSuitability: return std::make_unique<SuitabilityJudge>();
    case Step::kEncode: return std::make_unique<Encoder>(working_alphabet(key), key, settings.form);
    case Step::kBreakIntoLines: return std::make_unique<LineBreaker>();
    case Step::kTransposeLines:
      return std::make_unique<LineTransposer>(LineTransposer::Direction::kTranspose, step_width(key), settings.form);
    case Step::kWrapInEnvelope:
      if (!settings.random) std::abort();  // scrambling always draws its decoys from one
      return std::make_unique<EnvelopeWrapper>(key, pass, *settings.random);
    case Step::kStripDecoys: return std::make_unique<DecoyStripper>(key_index, key);
    case Step::kCutAtClosingMarker: return std::make_unique<ClosingMarkerCut>();
    case Step::kRestoreLines:
      return std::make_unique<LineTransposer>(LineTransposer::Direction::kRestore, step_width(key), settings.form);
    case Step::kJoinLines: return std::make_unique<LineJoiner>(settings.form);
    case Step::kDecode: return std::make_unique<Decoder>(working_alphabet(key), key, settings.form);
    case Step::kHandOver: break;
  }
  std::abort();  // the hand-over moves files and is no stage
}

Failure run_steps(Workspace& workspace, Direction direction, const PassKeys& keys, const StageSettings& settings) {
  for (Step step : steps_before_passes(direction)) {
    const auto stage = make_stage(direction, step, 0, keys, settings);
    if (Failure f = run_step(workspace, *stage, step, 0, keys); f.failed()) return f;
  }
  for (int pass = 0; pass < kPasses; ++pass) {
    workspace.begin_pass(pass);
    for (Step step : pass_steps(direction)) {
      const auto stage = make_stage(direction, step, pass, keys, settings);
      if (Failure f = run_step(workspace, *stage, step, pass, keys); f.failed()) return f;
    }
    if (pass == kPasses - 1) break;
    if (const Fault io = workspace.hand_over(pass); io != Fault::kNone) return {io, Step::kHandOver, pass};
  }
  return {};
}

Failure scramble(Workspace& workspace, const PassKeys& keys, const Random& random, LoopForm form) {
  return run_steps(workspace, Direction::kScramble, keys, {&random, form});
}

Failure unscramble(Workspace& workspace, const PassKeys& keys, LoopForm form) {
  return run_steps(workspace, Direction::kUnscramble, keys, {nullptr, form});
}

}  // namespace veltrix
