#include "core/pipeline.h"

#include "core/alphabet.h"
#include "core/envelope.h"
#include "core/line_assembly.h"
#include "core/line_transposition.h"
#include "core/mail_message.h"
#include "core/substitution.h"
#include "core/suitability.h"

namespace veltrix {

namespace {

// What a step makes of its input, besides its output.
struct Verdict {
  Fault refusal = Fault::kNone;
  bool closing_marker_missing = false;
  bool decoys_misfit = false;
  SuitabilityCheck check{};
};

// Runs one step that reads `step`'s input and, when `writes`, writes its
// output. What goes wrong first decides: an input or output that cannot be
// opened, a failed read (the step saw a text cut short, so its verdict
// counts for nothing), the step's verdict, a failed write.
template <class Body>
Failure run_step(Workspace& workspace, Step step, int pass, bool writes, Body&& body) {
  ByteSource* in = workspace.open_input(step, pass);
  if (!in) return {Fault::kNoInput, step, pass};
  ByteSink* out = writes ? workspace.open_output(step, pass) : nullptr;
  if (writes && !out) {
    workspace.close_step(step, pass);
    return {Fault::kNoOutput, step, pass};
  }
  const Verdict verdict = body(*in, out);
  const StepIo io = workspace.close_step(step, pass);
  if (io.read_failed) return {Fault::kReadFailed, step, pass};
  if (verdict.refusal != Fault::kNone) return {verdict.refusal, step, pass, verdict.check};
  if (verdict.decoys_misfit) workspace.decoys_misfit(pass);
  if (verdict.closing_marker_missing) workspace.closing_marker_missing(pass);
  if (io.write_failed) return {Fault::kWriteFailed, step, pass};
  workspace.step_done(step, pass);
  return {};
}

// The steps of a pass, run in order until one fails.
struct StepsInOrder {
  Workspace& workspace;
  int pass;
  Failure failure{};

  // A step with a verdict on its input.
  template <class Body>
  StepsInOrder& judge(Step step, Body&& body) {
    if (!failure.failed()) failure = run_step(workspace, step, pass, true, body);
    return *this;
  }
  // A step that always goes on.
  template <class Body>
  StepsInOrder& transform(Step step, Body&& body) {
    return judge(step, [&](ByteSource& in, ByteSink* out) {
      body(in, *out);
      return Verdict{};
    });
  }
};

Failure hand_over(Workspace& workspace, int pass) {
  if (pass == kPasses - 1) return {};
  const StepIo io = workspace.hand_over(pass);
  if (io.read_failed) return {Fault::kReadFailed, Step::kHandOver, pass};
  if (io.write_failed) return {Fault::kWriteFailed, Step::kHandOver, pass};
  return {};
}

Failure check_suitability(Workspace& workspace) {
  return run_step(workspace, Step::kCheckSuitability, 0, false, [](ByteSource& in, ByteSink*) {
    Verdict verdict;
    verdict.check = check_suitability(in);
    switch (verdict.check.verdict) {
      case Suitability::kAccepted: break;
      case Suitability::kTooSmall: verdict.refusal = Fault::kTooSmall; break;
      case Suitability::kNotEncodable: verdict.refusal = Fault::kNotEncodable; break;
    }
    return verdict;
  });
}

Failure scramble_pass(Workspace& workspace, int pass, const PassKey& key, const Random& random) {
  const Alphabet alphabet = working_alphabet(key);
  const int width = step_width(key);
  return StepsInOrder{workspace, pass}
      .transform(Step::kEncode, [&](ByteSource& in, ByteSink& out) { encode(in, out, alphabet, key); })
      .transform(Step::kBreakIntoLines, [](ByteSource& in, ByteSink& out) { break_into_lines(in, out); })
      .transform(Step::kTransposeLines, [&](ByteSource& in, ByteSink& out) { transpose_lines(in, out, width); })
      .transform(Step::kWrapInEnvelope,
                 [&](ByteSource& in, ByteSink& out) { wrap_in_envelope(in, out, key, pass, random); })
      .failure;
}

// The first pass's input holds no opening marker line: it may be a whole
// mail message, with the scrambled text in an encoded part or a quoted
// reply. A first read finds where, a second strips the decoys of that text.
Fault strip_decoys_inside_message(Workspace& workspace, int pass, ByteSink& out, int undone, DecoyFit& fit) {
  ByteSource* message = workspace.read_pass_input_again(Step::kStripDecoys, pass);
  if (!message) return Fault::kNoInput;
  const std::optional<FoundText> found = find_scrambled_text(*message);
  if (!found) return Fault::kMarkerMissing;
  message = workspace.read_pass_input_again(Step::kStripDecoys, pass);
  if (!message) return Fault::kNoInput;
  FoundTextSource text(*message, *found);
  return strip_decoys(text, out, undone, &fit) ? Fault::kNone : Fault::kMarkerMissing;
}

// Unscrambling pass `pass` undoes scrambling pass `undone` under its key.
Failure unscramble_pass(Workspace& workspace, int pass, const PassKey& key, LoopForm form) {
  const int undone = kPasses - 1 - pass;
  const Alphabet alphabet = working_alphabet(key);
  const int width = step_width(key);
  return StepsInOrder{workspace, pass}
      .judge(Step::kStripDecoys,
             [&](ByteSource& in, ByteSink* out) {
               DecoyFit fit(key);
               Verdict verdict;
               // The later passes read what the first one wrote, never a mail.
               if (!strip_decoys(in, *out, undone, &fit))
                 verdict.refusal =
                     pass == 0 ? strip_decoys_inside_message(workspace, pass, *out, undone, fit) : Fault::kMarkerMissing;
               verdict.decoys_misfit = !fit.fits();
               return verdict;
             })
      .judge(Step::kCutAtClosingMarker,
             [](ByteSource& in, ByteSink* out) {
               Verdict verdict;
               verdict.closing_marker_missing = !cut_at_closing_marker(in, *out);
               return verdict;
             })
      .transform(Step::kRestoreLines, [&](ByteSource& in, ByteSink& out) { restore_lines(in, out, width); })
      .transform(Step::kJoinLines, [&](ByteSource& in, ByteSink& out) { join_lines(in, out, form); })
      .transform(Step::kDecode, [&](ByteSource& in, ByteSink& out) { decode(in, out, alphabet, key, form); })
      .failure;
}

}  // namespace

Failure scramble(Workspace& workspace, const PassKeys& keys, const Random& random) {
  if (Failure f = check_suitability(workspace); f.failed()) return f;
  for (int pass = 0; pass < kPasses; ++pass) {
    workspace.begin_pass(pass);
    if (Failure f = scramble_pass(workspace, pass, keys[pass], random); f.failed()) return f;
    if (Failure f = hand_over(workspace, pass); f.failed()) return f;
  }
  return {};
}

Failure unscramble(Workspace& workspace, const PassKeys& keys, LoopForm form) {
  for (int pass = 0; pass < kPasses; ++pass) {
    workspace.begin_pass(pass);
    if (Failure f = unscramble_pass(workspace, pass, keys[kPasses - 1 - pass], form); f.failed()) return f;
    if (Failure f = hand_over(workspace, pass); f.failed()) return f;
  }
  return {};
}

}  // namespace veltrix
