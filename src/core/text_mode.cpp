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
    : raw_(raw), reader_(form), block_size_(std::max<std::size_t>(block, 1)), block_(new unsigned char[block_size_]) {}

// The blocks held text as far as they were ever filled.
TextModeSource::~TextModeSource() { wipe_secret(block_.get(), filled_); }

bool TextModeSource::refill() {
  if (!reader_.wants_input()) return false;
  const std::size_t n = raw_.next_block();
  if (n == 0) return false;
  const std::size_t take = std::min(n, block_size_);
  const std::size_t kept = reader_.convert(raw_.data(), take, block_.get());
  raw_.consume(take);
  filled_ = std::max(filled_, kept);
  pos_ = block_.get();
  end_ = pos_ + kept;
  return true;
}

TextModeSink::TextModeSink(ByteSink& raw, std::size_t buffer, LoopForm form)
    : raw_(raw), writer_(form), block_size_(std::max<std::size_t>(buffer, 1)), block_(new unsigned char[block_size_]) {
  set_buffer(block_.get(), block_size_);
}

TextModeSink::~TextModeSink() { wipe_secret(block_.get(), std::max(filled_, block_size_ - room())); }

void TextModeSink::drain(const unsigned char* data, std::size_t size) {
  filled_ = std::max(filled_, size);
  writer_.feed(data, size, raw_);
}

}  // namespace veltrix
