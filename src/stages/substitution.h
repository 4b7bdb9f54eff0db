// Substitution coding: every alphabet character through the working
// alphabet, everything else as '!' and a code or the byte itself.
#pragma once

#include "stages/alphabet.h"
#include "stages/textfile.h"

namespace veltrix {

inline constexpr unsigned char kEscape = '!';

// Fixed escape slots: positions in the working alphabet whose characters
// code these plain characters after '!'. Part of the file format.
inline constexpr int kSpaceSlot = 7;
inline constexpr int kFullStopSlot = 21;
inline constexpr int kSlashSlot = 66;
inline constexpr int kBackslashSlot = 80;

// When digits 1 and 2 of the pass key are equal, digit 2 goes up by one for
// the rest of the pass ('9' becomes ':'), so the tab and line-break slots
// differ. Returns whether it did.
bool raise_digit2(char* code);

// `code` is the pass key after the raise: its digits 1 and 2 pick the
// line-break and tab slots.
void encode_stream(ByteSource& in, ByteSink& out, const Alphabet& alpha, const char* code);
void decode_stream(ByteSource& in, ByteSink& out, const Alphabet& alpha, const char* code);

// Reads `file`, writes "ps1.scr"; sets *flag to 1 when it raised digit 2.
void Encode(char* code, const char* file, short* flag);
// Reads "ps2.usr", writes `file`, deletes "ps2.usr".
void Decode(char* code, const char* file);

}  // namespace veltrix
