#include "core/pipeline.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/alphabet.h"
#include "core/chain.h"
#include "core/envelope.h"
#include "core/line_assembly.h"
#include "core/line_transposition.h"
#include "core/mail_message.h"
#include "core/substitution.h"
#include "core/suitability.h"
#include "core/text_choice.h"

namespace veltrix {

namespace {

// The stage found no opening marker line: its input, read again, may be a
// whole mail message, with the scrambled text in an encoded part or a
// quoted reply. The text chosen there is given to a fresh stage in its
// place. kNoInput when the input cannot be read again.
Fault look_inside_mail(Step step, int pass, std::unique_ptr<Stage>& stage, ByteSink& out, StepEnd& end,
                       const PassKeys& keys, const StageSettings& settings) {
  bool read_failed = false;
  const ReadAgain read_again = [&end] { return end.read_input_again(); };
  const std::optional<FoundText> chosen = text_inside_mail(read_again, keys, settings, read_failed);
  if (read_failed) return Fault::kNoInput;
  if (!chosen) return Fault::kNone;
  ByteSource* message = end.read_input_again();
  if (!message) return Fault::kNoInput;
  FoundTextSource text(*message, *chosen);
  stage = make_stage(Direction::kUnscramble, step, pass, keys, settings);
  run_stage(*stage, text, out);
  return Fault::kNone;
}

// The step-by-step form's end of a step: its files.
class WorkspaceStepEnd final : public StepEnd {
 public:
  WorkspaceStepEnd(Workspace& workspace, Step step, int pass) : workspace_(workspace), step_(step), pass_(pass) {}
  ByteSource* read_input_again() override { return workspace_.read_pass_input_again(step_, pass_); }
  Fault close() override { return workspace_.close_step(step_, pass_); }
  PassEvents* events() override { return &workspace_; }

 private:
  Workspace& workspace_;
  Step step_;
  int pass_;
};

// Runs one step: it reads `step`'s input, or the text at `chosen` in it,
// and writes its output, or, for a stage that writes nothing of its own,
// into nothing.
Failure run_step(Workspace& workspace, std::unique_ptr<Stage>& stage, Step step, int pass, const PassKeys& keys,
                 const StageSettings& settings, const std::optional<FoundText>& chosen = std::nullopt) {
  ByteSource* in = workspace.open_input(step, pass);
  if (!in) return {Fault::kNoInput, step, pass};
  std::optional<FoundTextSource> text;
  if (chosen) in = &text.emplace(*in, *chosen);
  const bool writes = !stage->kind().writes_nothing_of_its_own;
  DiscardSink nowhere;
  ByteSink* out = writes ? workspace.open_output(step, pass) : &nowhere;
  if (!out) {
    workspace.close_step(step, pass);
    return {Fault::kNoOutput, step, pass};
  }
  run_stage(*stage, *in, *out);
  WorkspaceStepEnd end(workspace, step, pass);
  Failure failure = end_step(step, pass, stage, *out, end, keys, settings);
  if (!failure.failed()) workspace.step_done(step, pass);
  return failure;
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
    case Step::kCutAtClosingMarker: return std::make_unique<ClosingMarkerCut>(key_index == kPasses - 1);
    case Step::kRestoreLines:
      return std::make_unique<LineTransposer>(LineTransposer::Direction::kRestore, step_width(key), settings.form);
    case Step::kJoinLines: return std::make_unique<LineJoiner>(settings.form);
    case Step::kDecode: return std::make_unique<Decoder>(working_alphabet(key), key, settings.form);
    case Step::kHandOver: break;
  }
  std::abort();  // the hand-over moves files and is no stage
}

Failure end_step(Step step, int pass, std::unique_ptr<Stage>& stage, ByteSink& out, StepEnd& end, const PassKeys& keys,
                 const StageSettings& settings) {
  Fault read_again = Fault::kNone;
  if (stage->kind().may_look_inside_mail && stage->outcome().refusal == Error::kMarkerMissing &&
      end.can_read_input_again())
    read_again = look_inside_mail(step, pass, stage, out, end, keys, settings);
  const StageOutcome outcome = stage->outcome();
  const Fault io = end.close();
  if (io == Fault::kReadFailed) return {io, step, pass};
  if (read_again != Fault::kNone) return {read_again, step, pass};
  if (outcome.refusal != Error::kNone) {
    Failure refused{Fault::kRefused, step, pass, outcome.refusal};
    if (const SuitabilityCheck* check = stage->judgement()) refused.check = *check;
    return refused;
  }
  if (PassEvents* events = end.events()) {
    if (outcome.decoys_misfit) events->decoys_misfit(pass);
    if (outcome.lines_changed) events->lines_changed(pass);
    if (outcome.closing_marker_missing) events->closing_marker_missing(pass);
  }
  if (io != Fault::kNone) return {io, step, pass};
  return {};
}

namespace {

// Unscrambling: which text of the input the first pass reads, learnt from
// reads of its own before the first step runs; nullopt for the input as it
// stands, where its own text opens or, with no opening marker line, the
// first step looks inside a mail itself. kNoInput where it cannot be read.
Fault choose_text(Workspace& workspace, const PassKeys& keys, const StageSettings& settings,
                  std::optional<FoundText>& chosen) {
  const Step first = pass_steps(Direction::kUnscramble).front();
  const ReadAgain read_again = [&] { return workspace.read_pass_input_again(first, 0); };
  ByteSource* input = read_again();
  if (!input) return Fault::kNoInput;
  const Opening opening = opening_of(*input, keys, settings);
  if (opening == Opening::kOpens || opening == Opening::kNoMarker) return Fault::kNone;
  bool read_failed = false;
  chosen = later_text_to_run(read_again, opening, keys, settings, read_failed);
  return read_failed ? Fault::kNoInput : Fault::kNone;
}

}  // namespace

Failure run_steps(Workspace& workspace, Direction direction, const PassKeys& keys, const StageSettings& settings) {
  for (Step step : steps_before_passes(direction)) {
    auto stage = make_stage(direction, step, 0, keys, settings);
    if (Failure f = run_step(workspace, stage, step, 0, keys, settings); f.failed()) return f;
  }
  for (int pass = 0; pass < kPasses; ++pass) {
    workspace.begin_pass(pass);
    std::optional<FoundText> chosen;
    if (direction == Direction::kUnscramble && pass == 0)
      if (const Fault fault = choose_text(workspace, keys, settings, chosen); fault != Fault::kNone)
        return {fault, pass_steps(direction).front(), 0};
    for (Step step : pass_steps(direction)) {
      auto stage = make_stage(direction, step, pass, keys, settings);
      const bool reads_chosen = chosen && step == pass_steps(direction).front();
      if (Failure f = run_step(workspace, stage, step, pass, keys, settings, reads_chosen ? chosen : std::nullopt);
          f.failed())
        return f;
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
