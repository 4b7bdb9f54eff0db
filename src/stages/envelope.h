// The envelope: marker lines around the body and decoy characters at fixed
// positions in it. Decrypt finds a scrambled text inside other text.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "screen/screen.h"
#include "stages/textfile.h"

namespace veltrix {

inline constexpr std::string_view kMarker = "-=Quorvanel ][=-";
inline constexpr std::string_view kMarkerLine = "-=Quorvanel ][=-\n";

// One row of the decoy table.
struct Decoy {
  std::int16_t position;    // in the body, counting a line break once
  std::int16_t base;        // low 8 bits: the code a digit is subtracted from
  std::int16_t digit;       // 0..3: that digit of the pass key; -1: a random one
};

inline constexpr int kDecoyRows = 16;
using DecoyTable = Decoy[kDecoyRows];

// Fills `sec` with the table every scrambled file was written with.
void fill_decoy_table(DecoyTable& sec);

// A non-negative number whose remainder modulo 10 is a random digit.
using RandomSource = std::function<int()>;

// The decoy character of row `row` for this pass.
unsigned char decoy_char(const Decoy& row, const char* code, short flag, const RandomSource& random);

// Marker line, body with the pass's decoys among it, marker line.
void encrypt_stream(ByteSource& in, ByteSink& out, const char* code, const DecoyTable& sec,
                    int lnum, short flag, const RandomSource& random);

// Skips to the opening marker line and copies the rest of the input with
// the decoys of unscrambling pass `lnum` taken out. False when there is no
// opening marker line.
bool strip_decoys(ByteSource& in, ByteSink& out, const DecoyTable& sec, int lnum);
// Copies whole pieces up to the closing marker line. False when the input
// ended first; a short piece without a line break at the end is dropped.
bool cut_at_closing_marker(ByteSource& in, ByteSink& out);

// Pass output: "ps3.scr" to `file` + ".SCR", then deletes "ps3.scr".
void Encrypt(const char* code, const char* file, const DecoyTable& sec, short lnum, short flag);
// `file` + ".SCR" through "psx.usr" to "ps0.usr". A missing closing marker
// line is a caution on `screen`, and the run goes on.
void Decrypt(const char* file, const DecoyTable& sec, short lnum, Screen& screen);

// Where Encrypt draws its random digits; the run seeds the C generator.
void set_random_source(RandomSource random);

}  // namespace veltrix
