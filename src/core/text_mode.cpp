#include "core/text_mode.h"

#include <algorithm>

#include "core/pass_keys.h"

namespace veltrix {

namespace {
constexpr unsigned char kCarriageReturn = '\r';
// A raw sink too small for a whole expanded block gets it in pieces this
// large, expanded on the stack.
constexpr std::size_t kSmallPiece = 256;
}  // namespace

TextModeSource::TextModeSource(ByteSource& raw, LoopForm form, std::size_t block)
    : raw_(raw), form_(form), block_size_(std::max<std::size_t>(block, 1)), block_(new unsigned char[block_size_]) {}

TextModeSource::~TextModeSource() { wipe_secret(block_.get(), block_size_); }

bool TextModeSource::refill() {
  if (saw_ctrl_z_) return false;
  const std::size_t n = raw_.next_block();
  if (n == 0) return false;
  const std::size_t take = std::min(n, block_size_);
  const std::size_t kept = copy_dropping(raw_.data(), take, block_.get(), kCarriageReturn, kCtrlZ, &saw_ctrl_z_, form_);
  raw_.consume(take);
  pos_ = block_.get();
  end_ = pos_ + kept;
  return true;
}

TextModeSink::TextModeSink(ByteSink& raw, std::size_t buffer, LoopForm form)
    : raw_(raw), form_(form), block_size_(std::max<std::size_t>(buffer, 1)), block_(new unsigned char[block_size_]) {
  set_buffer(block_.get(), block_size_);
}

TextModeSink::~TextModeSink() { wipe_secret(block_.get(), block_size_); }

void TextModeSink::drain(const unsigned char* data, std::size_t size) {
  if (unsigned char* to = raw_.reserve(2 * size + 64)) {
    raw_.commit(to + expand_line_breaks(data, size, to, form_));
    return;
  }
  unsigned char expanded[2 * kSmallPiece + 64];
  for (std::size_t at = 0; at < size; at += kSmallPiece) {
    const std::size_t piece = std::min(kSmallPiece, size - at);
    raw_.write(expanded, expand_line_breaks(data + at, piece, expanded, form_));
  }
}

}  // namespace veltrix
