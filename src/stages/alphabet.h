// The working alphabet: the substitution table of one pass, reset to its
// base order and permuted under the pass key at the start of every pass.
#pragma once

#include <array>

namespace veltrix {

inline constexpr int kAlphabetSize = 89;
using Alphabet = std::array<char, kAlphabetSize>;

// The one working alphabet of the run.
extern Alphabet list;

// Alphabet characters: '"' to '}' less '.', '/' and backslash.
constexpr bool in_alphabet(unsigned char c) {
  return c >= 0x22 && c <= 0x7D && c != '.' && c != '/' && c != '\\';
}

// Position p of the base order: the alphabet characters in code order.
constexpr char base_char(int p) {
  int code = p < 12 ? p + 34 : p < 56 ? p + 36 : p + 37;
  return static_cast<char>(code & 0x7F);
}

// Inverse of base_char for alphabet characters.
constexpr int base_position(unsigned char c) {
  return c <= 0x2D ? c - 34 : c <= 0x5B ? c - 36 : c - 37;
}

void AlphaReset(Alphabet& alpha);
void AlphaScramble(Alphabet& alpha, const char* code);

// The run's own forms, over `list`.
inline void AlphaReset() { AlphaReset(list); }
inline void AlphaScramble(const char* code) { AlphaScramble(list, code); }

}  // namespace veltrix
