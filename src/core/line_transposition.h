// Line transposition: the characters of every line exchanged in a fixed
// pattern under digit 3 of the pass key, and put back.
#pragma once

#include <cstddef>

#include "core/byte_stream.h"
#include "core/pass_keys.h"

namespace veltrix {

// One line piece holds at most this many characters, line break included.
inline constexpr std::size_t kLinePiece = 62;

// The base step of the exchanges: digit 3 rounded down to even (0, 0, 2, 2,
// 4, ...). The steps alternate between it and one more.
int step_width(const PassKey& key);

// Transposes content positions 0..last of `line` in place (`last` is the
// index of the last content character, -1 for an empty line).
void transpose_line(unsigned char* line, int last, int width);
void restore_line(unsigned char* line, int last, int width);

// Every piece comes out transposed with a line break, one output line per
// input piece.
void transpose_lines(ByteSource& in, ByteSink& out, int width);
// Every piece is put back as it stands, so a last line without a line
// break stays without one.
void restore_lines(ByteSource& in, ByteSink& out, int width);

}  // namespace veltrix
