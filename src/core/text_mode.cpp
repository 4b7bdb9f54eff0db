#include "core/text_mode.h"

#include <algorithm>

#include "core/pass_keys.h"

namespace veltrix {

namespace {
constexpr unsigned char kCarriageReturn = '\r';
// The expansion of a piece needs twice its size and this much.
constexpr std::size_t kExpansionSlack = 64;
// A sink too small for a larger expanded piece gets pieces this large,
// expanded on the stack.
constexpr std::size_t kSmallPiece = 256;
}  // namespace

std::size_t TextModeReader::convert(const unsigned char* data, std::size_t size, unsigned char* to) {
  if (saw_ctrl_z_) return 0;
  return copy_dropping(data, size, to, kCarriageReturn, kCtrlZ, &saw_ctrl_z_, form_);
}

void TextModeReader::feed(const unsigned char* data, std::size_t size, ByteSink& out) {
  while (size > 0 && !saw_ctrl_z_) {
    // Every sink has a buffer of at least one byte.
    unsigned char* to = out.reserve(1);
    const std::size_t chunk = std::min(size, out.room());
    out.commit(to + convert(data, chunk, to));
    data += chunk;
    size -= chunk;
  }
}

void TextModeWriter::feed(const unsigned char* data, std::size_t size, ByteSink& out) {
  while (size > 0) {
    if (unsigned char* to = out.reserve(2 * kSmallPiece + kExpansionSlack)) {
      const std::size_t chunk = std::min(size, (out.room() - kExpansionSlack) / 2);
      out.commit(to + expand_line_breaks(data, chunk, to, form_));
      data += chunk;
      size -= chunk;
      continue;
    }
    unsigned char expanded[2 * kSmallPiece + kExpansionSlack];
    const std::size_t chunk = std::min(kSmallPiece, size);
    out.write(expanded, expand_line_breaks(data, chunk, expanded, form_));
    data += chunk;
    size -= chunk;
  }
}

TextModeSource::TextModeSource(ByteSource& raw, LoopForm form, std::size_t block)
    : raw_(raw), reader_(form), block_(std::max<std::size_t>(block, 1)) {}

bool TextModeSource::refill() {
  if (!reader_.wants_input()) return false;
  const std::size_t n = raw_.next_block();
  if (n == 0) return false;
  const std::size_t take = std::min(n, block_.size());
  const std::size_t kept = reader_.convert(raw_.data(), take, block_.data());
  raw_.consume(take);
  block_.filled_up_to(kept);
  pos_ = block_.data();
  end_ = pos_ + kept;
  return true;
}

TextModeSink::TextModeSink(ByteSink& raw, std::size_t buffer, LoopForm form)
    : raw_(raw), writer_(form), block_(std::max<std::size_t>(buffer, 1)) {
  set_buffer(block_.data(), block_.size());
}

// What was written since the last drain is in the block too.
TextModeSink::~TextModeSink() { block_.filled_up_to(block_.size() - room()); }

void TextModeSink::drain(const unsigned char* data, std::size_t size) {
  block_.filled_up_to(size);
  writer_.feed(data, size, raw_);
}

}  // namespace veltrix
