#include "check/ptrnchk.h"

#include <array>

#include "driver/workfiles.h"

namespace veltrix {

namespace {

// One counter for each character from the space to '}', and one shared by
// all others: control characters, '~', 0x7F and every byte from 0x80 up.
constexpr int kOtherCounter = 94;

int counter_of(int c) {
  auto v = static_cast<signed char>(c);
  return v < 0x20 || v > 0x7D ? kOtherCounter : v - 0x20;
}

}  // namespace

Suitability check_distribution(ByteSource& in) {
  std::array<int, kOtherCounter + 1> check{};
  int count = 0;
  for (int value; (value = in.get()) != kEnd;) {
    if (count == kCheckedCharacters) break;
    ++count;
    ++check[counter_of(value)];
  }
  if (count < kMinimumCharacters) return Suitability::kTooSmall;
  // A counter of a third or more refuses: its triple reaches count.
  for (int n : check)
    if (3 * n >= count) return Suitability::kNotEncodable;
  return Suitability::kAccepted;
}

void ptrnchk(TextFileReader& fpin) {
  Suitability verdict = check_distribution(fpin);
  if (fpin.failed()) fail_read(kWorkFile);
  if (verdict == Suitability::kAccepted) return;
  fpin.close();
  fail({DeletionSet::kWorkFiles}, verdict == Suitability::kTooSmall
                                      ? "ERROR - File is too small to encode.\n\n"
                                      : "ERROR - Cannot effectively encode this file.\n\n");
}

}  // namespace veltrix
