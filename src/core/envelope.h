// The envelope: marker lines around the body of a pass and decoy
// characters at fixed positions in it. Unwrapping finds a scrambled text
// inside other text.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <veltrix/veltrix.h>

#include "core/byte_stream.h"
#include "core/pass_keys.h"

namespace veltrix {

inline constexpr std::string_view kMarker = "-=Quorvanel ][=-";
inline constexpr std::string_view kMarkerLine = "-=Quorvanel ][=-\n";

// One row of the decoy table.
struct Decoy {
  int position;        // in the body, counting a line break once
  unsigned char base;  // the character a digit value is subtracted from
  int digit;           // 0..3: that digit of the pass key; -1: a random one
};

inline constexpr int kDecoyRows = 16;

// The rows of scrambling pass p start at 4 p; positions rise within a pass
// and fall at its end, so a pass never meets the next pass's rows. Every
// position lies inside the first body line. Part of the file format.
inline constexpr std::array<Decoy, kDecoyRows> kDecoyTable = {{
    {3, 'k', 2},  {11, 'T', -1}, {24, 'q', 0},  {40, 'M', 3},   // pass 0
    {5, 'Z', 1},  {17, 'w', -1}, {29, 'e', 3},  {46, 'R', 0},   // pass 1
    {2, 'x', -1}, {9, 'H', 1},   {15, 'p', 2},  {22, 'D', -1},  // pass 2
    {30, 'u', 3}, {37, 'K', 0},  {43, 'g', -1}, {50, 'S', 2},
}};

// The decoy of `row` under `key`; a random row draws one number.
unsigned char decoy_char(const Decoy& row, const PassKey& key, const Random& random);

// Marker line, the body with the decoys of scrambling pass `pass` among
// it, marker line.
void wrap_in_envelope(ByteSource& in, ByteSink& out, const PassKey& key, int pass, const Random& random);

// Whether the decoys of an envelope are the ones its pass key writes. Only
// the rows that carry a digit of the key say anything; the random rows can
// be any character.
class DecoyFit {
 public:
  explicit DecoyFit(const PassKey& key) : key_(key) {}

  void see(const Decoy& row, unsigned char decoy);
  // False once a decoy the key determines was not what the key writes.
  bool fits() const { return fits_; }

 private:
  const PassKey& key_;
  bool fits_ = true;
};

// Skips to the opening marker line and copies the rest of the input with
// the decoys of scrambling pass `pass` taken out, unread for the text;
// `fit`, when given, sees each of them. False when there is no opening
// marker line.
bool strip_decoys(ByteSource& in, ByteSink& out, int pass, DecoyFit* fit = nullptr);

// Copies whole pieces up to the closing marker line. False when the input
// ended first; a short piece without a line break at the end is dropped.
bool cut_at_closing_marker(ByteSource& in, ByteSink& out);

}  // namespace veltrix
