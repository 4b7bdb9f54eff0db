// Line assembly: the substituted stream broken into a first line of 52
// characters and lines of 60, and joined again.
#pragma once

#include "core/byte_loops.h"
#include "core/byte_stream.h"

namespace veltrix {

inline constexpr int kFirstLineLength = 52;
inline constexpr int kLineLength = 60;

// Every full line gets a line break; the rest forms a last line without one.
void break_into_lines(ByteSource& in, ByteSink& out);
// Drops every line break.
void join_lines(ByteSource& in, ByteSink& out, LoopForm form = kFastestLoops);

}  // namespace veltrix
