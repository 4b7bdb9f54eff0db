/*
 * Pushes a source's blocks through a stage.
 */
#include "core/stage.h"

namespace veltrix {

void run_stage(Stage& stage, ByteSource& in, ByteSink& out) {
  for (std::size_t n = 0; stage.wants_input() && (n = in.next_block()) != 0;) {
    stage.feed(in.data(), n, out);
    in.consume(n);
  }
  // Reached even after empty input or an early stop.
  stage.finish(out);
}

}  // namespace veltrix
