#include "core/alphabet.h"

#include <utility>

namespace veltrix {

// 88 steps; step i exchanges i with i + digit (i mod 4) when the partner is
// still inside the alphabet. Later steps act on what earlier ones moved.
Alphabet working_alphabet(const PassKey& key) {
  Alphabet alphabet;
  for (int p = 0; p < kAlphabetSize; ++p) alphabet[static_cast<std::size_t>(p)] = base_char(p);
  for (int i = 0; i < kAlphabetSize - 1; ++i) {
    const int partner = i + key.digit(i % 4);
    if (partner < kAlphabetSize)
      std::swap(alphabet[static_cast<std::size_t>(i)], alphabet[static_cast<std::size_t>(partner)]);
  }
  return alphabet;
}

}  // namespace veltrix
