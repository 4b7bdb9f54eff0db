// The suitability check: plain text too short to scramble, or dominated by
// one character in its first 61 characters, is refused before any pass.
#pragma once

#include "core/byte_stream.h"

namespace veltrix {

inline constexpr int kCheckedCharacters = 61;
inline constexpr int kMinimumCharacters = 56;

enum class Suitability { kAccepted, kTooSmall, kNotEncodable };

// Reads at most 62 characters of `in`.
Suitability check_suitability(ByteSource& in);

}  // namespace veltrix
