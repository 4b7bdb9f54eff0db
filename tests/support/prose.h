// Varied plain prose of any size, the same every time: the tests' texts
// and the benchmarks' input.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>

namespace veltrix::testing {

// Exactly `size` characters, lines of at most 64 ending in LF; any 56 or
// more of them pass the suitability check.
inline std::string prose(std::size_t size) {
  static const std::string words[] = {"The",     "parcel", "of",      "seeds", "arrived", "on",         "Tuesday,",
                                      "a",       "little", "crushed", "at",    "one",     "corner",     "(but",
                                      "whole).", "Beans",  "went",    "into",  "bed",     "3.20/dozen", "7:30 pm!"};
  std::string text;
  std::size_t column = 0;
  for (std::size_t n = 0; text.size() < size; ++n) {
    const std::string& word = words[(n * 7 + n / 5) % std::size(words)];
    if (column + word.size() > 64) {
      text += '\n';
      column = 0;
    } else if (column > 0) {
      text += ' ';
      ++column;
    }
    text += word;
    column += word.size();
  }
  text.resize(size);
  return text;
}

}  // namespace veltrix::testing
