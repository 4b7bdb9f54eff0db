// The cap on the vector level of the run's loops, from the environment.
#pragma once

#include "core/byte_loops.h"

namespace veltrix {

// VELTRIX_VECTORS=portable|sse2|avx2|avx512 caps the level the stages run
// at (a level the processor lacks falls back to the best below it). Unset,
// empty or any other word: no cap.
LoopForm vector_cap_of_run();

}  // namespace veltrix
