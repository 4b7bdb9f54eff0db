// Line transposition: the characters of every line exchanged in a fixed
// pattern under digit 3 of the pass key, and put back.
#pragma once

#include <cstddef>

#include "stages/textfile.h"

namespace veltrix {

// One read takes at most this many characters, line break included.
inline constexpr std::size_t kLinePiece = 62;

// Digit 3 rounded down to even: 0, 0, 2, 2, 4, 4, 6, 6, 8, 8.
int sail_of(const char* code);

// Transposes content positions 0..length of `line` in place (length is the
// index of the last content character; -1 for an empty line).
void scramble_line(unsigned char* line, int length, int sail);
void unscramble_line(unsigned char* line, int length, int sail);

// Every line comes out transposed with a line break, one output line per
// input piece.
void scramble_stream(ByteSource& in, ByteSink& out, int sail);
// Every piece of up to 62 characters is put back as it stands, so a last
// line without a line break stays without one.
void unscramble_stream(ByteSource& in, ByteSink& out, int sail);

// "ps2.scr" to "ps3.scr", then deletes "ps2.scr".
void Scramble(const char* code);
// "ps0.usr" to "ps1.usr", then deletes "ps0.usr".
void Unscramble(const char* code);

}  // namespace veltrix
