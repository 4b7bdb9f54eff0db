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

namespace veltrix {

namespace {

// A mail holds no more texts than this worth trying; the rest of a
// message with more is never tried.
constexpr std::size_t kMostCandidates = 64;

// Every pass's opening marker line and decoys lie in the first line of its
// input, which comes of the first lines of the pass before: this much of
// a text shows whether it opens, however long it is.
constexpr std::size_t kTriedBytes = 256 * 1024;

// Whether the text at `where` in `message` opens under `keys`: every pass
// finds its opening marker line and its decoys fit. Its start runs in
// memory, telling nothing and writing nowhere.
bool opens(ByteSource& message, const FoundText& where, const PassKeys& keys, const StageSettings& settings) {
  struct Doubt final : ChainEvents {
    void decoys_misfit(int /*pass*/) override { misfit = true; }
    bool misfit = false;
  } doubt;
  ChainOptions options;
  options.events = &doubt;
  options.before_marker = BeforeMarker::kCallerKeeps;  // and gives nothing to read again: no mail in a mail
  DiscardSink nowhere;
  Chain chain(Direction::kUnscramble, keys, {nullptr, settings.form}, nowhere, options);
  FoundTextSource text(message, where);
  for (std::size_t n = 0, fed = 0; fed < kTriedBytes && (n = text.next_block()) != 0; fed += n) {
    n = std::min(n, kTriedBytes - fed);
    chain.feed(text.data(), n);
    text.consume(n);
  }
  return !chain.finish().failed() && !doubt.misfit;
}

// The stage found no opening marker line: its input, read again, may be a
// whole mail message, with the scrambled text in an encoded part or a
// quoted reply. A first read finds where; where a mail holds more than one,
// each is tried in turn, and the first that opens is taken (the first of
// all where none does); then a last read gives that text to a fresh stage
// in its place. kNoInput when the input cannot be read again.
Fault look_inside_mail(Step step, int pass, std::unique_ptr<Stage>& stage, ByteSink& out, StepEnd& end,
                       const PassKeys& keys, const StageSettings& settings) {
  ByteSource* message = end.read_input_again();
  if (!message) return Fault::kNoInput;
  const std::vector<FoundText> candidates = find_scrambled_texts(*message, kMostCandidates);
  if (candidates.empty()) return Fault::kNone;
  FoundText chosen = candidates.front();
  if (candidates.size() > 1) {
    for (const FoundText& candidate : candidates) {
      message = end.read_input_again();
      if (!message) return Fault::kNoInput;
      if (opens(*message, candidate, keys, settings)) {
        chosen = candidate;
        break;
      }
    }
  }
  message = end.read_input_again();
  if (!message) return Fault::kNoInput;
  FoundTextSource text(*message, chosen);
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

// Runs one step: it reads `step`'s input and writes its output, or, for a
// stage that writes nothing of its own, into nothing.
Failure run_step(Workspace& workspace, std::unique_ptr<Stage>& stage, Step step, int pass, const PassKeys& keys,
                 const StageSettings& settings) {
  ByteSource* in = workspace.open_input(step, pass);
  if (!in) return {Fault::kNoInput, step, pass};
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
    if (outcome.closing_marker_missing) events->closing_marker_missing(pass);
  }
  if (io != Fault::kNone) return {io, step, pass};
  return {};
}

Failure run_steps(Workspace& workspace, Direction direction, const PassKeys& keys, const StageSettings& settings) {
  for (Step step : steps_before_passes(direction)) {
    auto stage = make_stage(direction, step, 0, keys, settings);
    if (Failure f = run_step(workspace, stage, step, 0, keys, settings); f.failed()) return f;
  }
  for (int pass = 0; pass < kPasses; ++pass) {
    workspace.begin_pass(pass);
    for (Step step : pass_steps(direction)) {
      auto stage = make_stage(direction, step, pass, keys, settings);
      if (Failure f = run_step(workspace, stage, step, pass, keys, settings); f.failed()) return f;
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
