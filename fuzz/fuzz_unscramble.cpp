// Unscrambles arbitrary bytes as a scrambled file. Input: eight password
// bytes, a blocking byte (how the stages meet their input and output, see
// pipeline.h), then the file.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "pipeline.h"

#if __has_include(<veltrix/veltrix.h>)
#include <veltrix/veltrix.h>
#define VELTRIX_FUZZ_LIBRARY 1
#endif

using namespace veltrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const std::string password = fuzz::digits_of(data, 8);
  const memory::Blocks blocks = memory::kBlockings[fuzz::digit_of(data[8])];
  const std::string_view file = fuzz::bytes_of(data + 9, size - 9);

  const memory::Unscrambled got = memory::unscramble(file, password, blocks);
  if (!got.found) fuzz::expect(got.file.empty(), "output without an opening marker line");
  // Each pass reads its input less the marker lines; decoding never makes
  // more bytes than it reads, and the written file at most doubles them
  // (CR before LF).
  fuzz::expect(got.file.size() <= 8 * file.size() + 8, "output out of proportion to the input");

  // However the blocks fall, the stages give the same bytes.
  if (blocks.source != 0) {
    const memory::Unscrambled whole = memory::unscramble(file, password);
    fuzz::expect(whole.found == got.found && whole.closed == got.closed && whole.file == got.file,
                 "unscrambling depends on block boundaries");
  }

#ifdef VELTRIX_FUZZ_LIBRARY
  // The in-memory interface must read a file as the program does.
  const Unscrambled lib = veltrix::unscramble(file, password);
  fuzz::expect((lib.error == Error::kMarkerMissing) == !got.found, "library disagrees on the marker");
  if (got.found) {
    fuzz::expect(lib.text == got.file, "library unscrambles differently");
    fuzz::expect(lib.closing_marker_missing == !got.closed, "library disagrees on the caution");
  }
#endif
  return 0;
}
