#include "stages/alphabet.h"

#include <cstdint>
#include <utility>

namespace veltrix {

Alphabet list;

void AlphaReset(Alphabet& alpha) {
  for (int p = 0; p < kAlphabetSize; ++p) alpha[p] = base_char(p);
}

// 88 steps; step i exchanges i with i + digit (i mod 4) when the partner is
// still inside the alphabet. Later steps act on what earlier ones moved.
void AlphaScramble(Alphabet& alpha, const char* code) {
  int cursor = 0;
  for (int i = 0; i < kAlphabetSize - 1; ++i) {
    int d = static_cast<std::int16_t>(static_cast<signed char>(code[cursor])) - '0';
    if (i + d < kAlphabetSize && i + d >= 0) std::swap(alpha[i], alpha[i + d]);
    cursor = cursor == 3 ? 0 : cursor + 1;
  }
}

}  // namespace veltrix
