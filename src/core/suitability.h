// The suitability check: plain text too short to scramble, or dominated by
// one character in its first 61 characters, is refused before any pass.
#pragma once

#include <array>

#include <veltrix/veltrix.h>

#include "core/byte_stream.h"
#include "core/stage.h"

namespace veltrix {

inline constexpr int kCheckedCharacters = 61;
inline constexpr int kMinimumCharacters = 56;

// Holds the first 61 characters until they are judged, then passes them
// and everything after them on unchanged; a refused text passes nothing.
// Its refusal is kTooSmall or kNotEncodable.
class SuitabilityCheck final : public Stage {
 public:
  void feed(const unsigned char* data, std::size_t size, ByteSink& out) override;
  void finish(ByteSink& out) override;
  bool wants_input() const override { return !judged_; }
  StageOutcome outcome() const override { return {refusal_, false}; }

 private:
  void judge(ByteSink& out);

  // One counter for each character from the space to '}', and one shared by
  // all others.
  std::array<int, 95> counters_{};
  unsigned char held_[kCheckedCharacters];
  int count_ = 0;
  bool judged_ = false;
  Error refusal_ = Error::kNone;
};

// The check of what `in` gives: kNone, kTooSmall or kNotEncodable. Reads at
// most 61 characters.
Error check_suitability(ByteSource& in);

}  // namespace veltrix
