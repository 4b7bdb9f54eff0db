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

// Stands for the group of all characters outside the space to '}' (control
// characters with tab and line break, '~', 0x7F, every byte from 0x80 up),
// which the check counts as one.
inline constexpr int kOtherCharacters = -1;

// What the check found, so that a refusal can say why.
struct SuitabilityCheck {
  Error verdict = Error::kNone;  // kNone, kTooSmall or kNotEncodable
  int counted = 0;               // characters counted, at most kCheckedCharacters
  // When not encodable: the first character (0x20 to 0x7D) or
  // kOtherCharacters found too often, and how often.
  int too_frequent = kOtherCharacters;
  int occurrences = 0;
};

// The smallest number of one kind that refuses a text of `counted`
// characters: a third of them, rounded up.
constexpr int refusing_occurrences(int counted) { return (counted + 2) / 3; }

// Holds the first 61 characters until they are judged, then passes them
// and everything after them on unchanged; a refused text passes nothing.
class SuitabilityJudge final : public Stage {
 public:
  void feed(const unsigned char* data, std::size_t size, ByteSink& out) override;
  void finish(ByteSink& out) override;
  bool wants_input() const override { return !judged_; }
  StageOutcome outcome() const override { return {result_.verdict, false}; }
  StageKind kind() const override { return {.writes_nothing_of_its_own = true, .refuses_early = true}; }
  const SuitabilityCheck* judgement() const override { return &result_; }
  // What it counted, once it has judged.
  const SuitabilityCheck& result() const { return result_; }

 private:
  void judge(ByteSink& out);

  // One counter for each character from the space to '}', and one shared by
  // all others.
  std::array<int, 95> counters_{};
  unsigned char held_[kCheckedCharacters]{};
  bool judged_ = false;
  SuitabilityCheck result_;
};

// The check of what `in` gives. Reads at most 61 characters.
SuitabilityCheck check_suitability(ByteSource& in);

}  // namespace veltrix
