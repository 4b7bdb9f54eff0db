// The working alphabet: the substitution table of one pass, the base order
// permuted under the pass's key.
#pragma once

#include <array>

#include "core/pass_keys.h"

namespace veltrix {

inline constexpr int kAlphabetSize = 89;
using Alphabet = std::array<unsigned char, kAlphabetSize>;

// Alphabet characters: '"' to '}' less '.', '/' and backslash.
constexpr bool in_alphabet(unsigned char c) { return c >= 0x22 && c <= 0x7D && c != '.' && c != '/' && c != '\\'; }

// Position p of the base order: the alphabet characters in code order. One
// past the end gives '~'.
constexpr unsigned char base_char(int p) {
  const int code = p < 12 ? p + 34 : p < 56 ? p + 36 : p + 37;
  return static_cast<unsigned char>(code & 0x7F);
}

// Inverse of base_char for alphabet characters.
constexpr int base_position(unsigned char c) { return c <= 0x2D ? c - 34 : c <= 0x5B ? c - 36 : c - 37; }

// The base order permuted under `key`: the same key always gives the same
// alphabet, which is what lets decoding undo encoding.
Alphabet working_alphabet(const PassKey& key);

}  // namespace veltrix
