#include "core/suitability.h"

namespace veltrix {

namespace {

// The counter of control characters, '~', 0x7F and every byte from 0x80 up.
constexpr int kOtherCounter = 94;

int counter_of(int c) {
  const auto v = static_cast<signed char>(c);
  return v < 0x20 || v > 0x7D ? kOtherCounter : v - 0x20;
}

// Discards what it is given: the check on its own writes nothing.
class DiscardSink final : public ByteSink {
 public:
  DiscardSink() { set_buffer(buffer_, sizeof buffer_); }

 protected:
  void drain(const unsigned char* /*data*/, std::size_t /*size*/) override {}

 private:
  unsigned char buffer_[kCheckedCharacters];
};

}  // namespace

void SuitabilityCheck::feed(const unsigned char* data, std::size_t size, ByteSink& out) {
  if (judged_) {
    if (refusal_ == Error::kNone) out.write(data, size);
    return;
  }
  while (size > 0 && count_ < kCheckedCharacters) {
    ++counters_[static_cast<std::size_t>(counter_of(*data))];
    held_[count_++] = *data++;
    --size;
  }
  if (count_ < kCheckedCharacters) return;
  judge(out);
  if (refusal_ == Error::kNone) out.write(data, size);
}

void SuitabilityCheck::finish(ByteSink& out) {
  if (!judged_) judge(out);
}

void SuitabilityCheck::judge(ByteSink& out) {
  judged_ = true;
  if (count_ < kMinimumCharacters) {
    refusal_ = Error::kTooSmall;
    return;
  }
  // A counter of a third or more refuses: its triple reaches the count.
  for (int n : counters_) {
    if (3 * n >= count_) {
      refusal_ = Error::kNotEncodable;
      return;
    }
  }
  out.write(held_, static_cast<std::size_t>(count_));
}

Error check_suitability(ByteSource& in) {
  SuitabilityCheck check;
  DiscardSink nowhere;
  for (int c; check.wants_input() && (c = in.get()) != kEnd;) {
    const auto byte = static_cast<unsigned char>(c);
    check.feed(&byte, 1, nowhere);
  }
  check.finish(nowhere);
  return check.outcome().refusal;
}

}  // namespace veltrix
