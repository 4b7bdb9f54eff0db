#include "core/suitability.h"

#include <array>

namespace veltrix {

namespace {

// One counter for each character from the space to '}', and one shared by
// all others: control characters, '~', 0x7F and every byte from 0x80 up.
constexpr int kOtherCounter = 94;

int counter_of(int c) {
  const auto v = static_cast<signed char>(c);
  return v < 0x20 || v > 0x7D ? kOtherCounter : v - 0x20;
}

}  // namespace

SuitabilityCheck check_suitability(ByteSource& in) {
  std::array<int, kOtherCounter + 1> counters{};
  int count = 0;
  for (int value; (value = in.get()) != kEnd;) {
    if (count == kCheckedCharacters) break;
    ++count;
    ++counters[static_cast<std::size_t>(counter_of(value))];
  }
  if (count < kMinimumCharacters) return {Suitability::kTooSmall, count};
  // The first counter of a third or more refuses: its triple reaches count.
  for (int counter = 0; counter <= kOtherCounter; ++counter) {
    const int n = counters[static_cast<std::size_t>(counter)];
    if (3 * n >= count)
      return {Suitability::kNotEncodable, count, counter == kOtherCounter ? kOtherCharacters : counter + 0x20, n};
  }
  return {Suitability::kAccepted, count};
}

}  // namespace veltrix
