// Unscrambles arbitrary bytes as a scrambled file, with the pipeline in
// memory. Input: eight password bytes, a layout byte and a loop-form byte
// (see fuzz_input.h), then the file.
#include <veltrix/veltrix.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/chain.h"
#include "core/memory_workspace.h"
#include "core/pass_keys.h"
#include "core/pipeline.h"
#include "core/text_choice.h"
#include "fuzz_input.h"

using namespace veltrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<fuzz::PipelineInput> input = fuzz::pipeline_input(data, size);
  if (!input) return 0;
  const std::string& password = input->password;
  const BlockLayout layout = input->layout;
  const LoopForm form = input->form;
  const std::string_view file = input->file;
  const PassKeys keys(password);

  MemoryWorkspace got(file, layout, form);
  const Failure failure = unscramble(got, keys, form);
  if (failure.failed()) {
    fuzz::expect(failure.refusal == Error::kMarkerMissing && failure.step == Step::kStripDecoys,
                 "a file refused for another reason than a missing marker line");
    fuzz::expect(got.last_output().empty(), "output without an opening marker line");
  }
  // Each pass reads its input less the marker lines; decoding never makes
  // more bytes than it reads, and the written file at most doubles them
  // (CR before LF).
  fuzz::expect(got.last_output().size() <= 8 * file.size() + 8, "output out of proportion to the input");

  // However the blocks fall and whichever loops run, the same bytes.
  if (layout.source != 0 || form != kFastestLoops) {
    MemoryWorkspace whole(file);
    const Failure whole_failure = unscramble(whole, keys);
    fuzz::expect(whole_failure.fault == failure.fault && whole_failure.pass == failure.pass &&
                     whole.closing_marker_was_missing() == got.closing_marker_was_missing() &&
                     whole.last_output() == got.last_output(),
                 "unscrambling depends on the blocks or the loop form");
  }

  // The chain in memory, fed in pieces as large as the layout's blocks,
  // must read it as the steps do, choosing the same text.
  StringSink chained;
  const StageSettings settings{nullptr, form};
  ChosenTextChain chain(keys, settings, chained, {}, [&](ByteSink& out, const ChainOptions& options) {
    return std::make_unique<Chain>(Direction::kUnscramble, keys, settings, out, options);
  });
  const std::size_t piece = layout.source == 0 ? file.size() : layout.source;
  for (std::size_t at = 0; at < file.size(); at += piece)
    chain.feed(reinterpret_cast<const unsigned char*>(file.data()) + at, std::min(piece, file.size() - at));
  const Failure chain_failure = chain.finish();
  fuzz::expect(chain_failure.fault == failure.fault && chain_failure.pass == failure.pass &&
                   (failure.failed() || chained.str() == got.last_output()),
               "the chain unscrambles differently from the steps");

  // The library's interface must read a file as the pipeline does.
  const Unscrambled library = veltrix::unscramble(file, password);
  fuzz::expect((library.error == Error::kMarkerMissing) == failure.failed(), "library disagrees on the marker");
  if (!failure.failed()) {
    fuzz::expect(library.text == got.last_output(), "library unscrambles differently");
    fuzz::expect(library.closing_marker_missing == got.closing_marker_was_missing(),
                 "library disagrees on the caution");
  }
  return 0;
}
