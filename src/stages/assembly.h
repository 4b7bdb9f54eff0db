// Line assembly: the substituted stream broken into a first line of 52
// characters and lines of 60, and joined again.
#pragma once

#include "stages/textfile.h"

namespace veltrix {

inline constexpr int kFirstLineLength = 52;
inline constexpr int kLineLength = 60;

// Every full line gets a line break; the rest forms a last line without one.
void assemble_stream(ByteSource& in, ByteSink& out);
// Drops every line break.
void disassemble_stream(ByteSource& in, ByteSink& out);

// "ps1.scr" to "ps2.scr", then deletes "ps1.scr".
void Assemble();
// "ps1.usr" to "ps2.usr", then deletes "ps1.usr".
void Disassemble();

}  // namespace veltrix
