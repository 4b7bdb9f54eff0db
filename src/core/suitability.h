// The suitability check: plain text too short to scramble, or dominated by
// one character in its first 61 characters, is refused before any pass.
#pragma once

#include "core/byte_stream.h"

namespace veltrix {

inline constexpr int kCheckedCharacters = 61;
inline constexpr int kMinimumCharacters = 56;

enum class Suitability { kAccepted, kTooSmall, kNotEncodable };

// Stands for the group of all characters outside the space to '}' (control
// characters with tab and line break, '~', 0x7F, every byte from 0x80 up),
// which the check counts as one.
inline constexpr int kOtherCharacters = -1;

// What the check found, so that a refusal can say why.
struct SuitabilityCheck {
  Suitability verdict = Suitability::kAccepted;
  int counted = 0;  // characters counted, at most kCheckedCharacters
  // When not encodable: the first character (0x20 to 0x7D) or
  // kOtherCharacters found too often, and how often.
  int too_frequent = kOtherCharacters;
  int occurrences = 0;
};

// The smallest number of one kind that refuses a text of `counted`
// characters: a third of them, rounded up.
constexpr int refusing_occurrences(int counted) { return (counted + 2) / 3; }

// Reads at most 62 characters of `in`.
SuitabilityCheck check_suitability(ByteSource& in);

}  // namespace veltrix
