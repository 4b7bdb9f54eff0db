#include "core/suitability.h"

namespace veltrix {

namespace {

// The counter of control characters, '~', 0x7F and every byte from 0x80 up.
constexpr int kOtherCounter = 94;

// Characters are classed as signed bytes, as the format has always classed
// them: every byte from 0x80 up is negative and so falls among the others.
int counter_of(int c) {
  const auto v = static_cast<signed char>(c);
  return v < 0x20 || v > 0x7D ? kOtherCounter : v - 0x20;
}

}  // namespace

void SuitabilityJudge::feed(const unsigned char* data, std::size_t size, ByteSink& out) {
  if (judged_) {
    if (result_.verdict == Error::kNone) out.write(data, size);
    return;
  }
  while (size > 0 && result_.counted < kCheckedCharacters) {
    ++counters_[static_cast<std::size_t>(counter_of(*data))];
    held_[result_.counted++] = *data++;
    --size;
  }
  if (result_.counted < kCheckedCharacters) return;
  judge(out);
  if (result_.verdict == Error::kNone) out.write(data, size);
}

void SuitabilityJudge::finish(ByteSink& out) {
  if (!judged_) judge(out);
}

void SuitabilityJudge::judge(ByteSink& out) {
  judged_ = true;
  const int count = result_.counted;
  if (count < kMinimumCharacters) {
    result_.verdict = Error::kTooSmall;
    return;
  }
  // The first counter of a third or more refuses: its triple reaches the
  // count.
  for (int counter = 0; counter <= kOtherCounter; ++counter) {
    const int n = counters_[static_cast<std::size_t>(counter)];
    if (3 * n >= count) {
      result_ = {Error::kNotEncodable, count, counter == kOtherCounter ? kOtherCharacters : counter + 0x20, n};
      return;
    }
  }
  out.write(held_, static_cast<std::size_t>(count));
}

SuitabilityCheck check_suitability(ByteSource& in) {
  SuitabilityJudge check;
  DiscardSink nowhere;
  for (int c = 0; check.wants_input() && (c = in.get()) != kEnd;) {
    const auto byte = static_cast<unsigned char>(c);
    check.feed(&byte, 1, nowhere);
  }
  check.finish(nowhere);
  return check.result();
}

}  // namespace veltrix
