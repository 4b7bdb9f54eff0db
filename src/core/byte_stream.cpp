/*
 * The slow side of the streams: get, next_block and put come here once pos_ meets end_, to fetch a
 * block through refill or empty one through drain, while write and read_line move whole runs with
 * memcpy.
 */
#include "core/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace veltrix {

std::size_t ByteSource::refill_block() {
  // A refill may succeed with an empty block, so the loop asks again; ended_ keeps refill from
  // being called after it has returned false.
  while (!ended_) {
    if (!refill()) {
      ended_ = true;
      break;
    }
    if (pos_ != end_) return available();
  }
  return 0;
}

int ByteSource::refill_or_end() { return refill_block() != 0 ? *pos_++ : kEnd; }

void ByteSink::write(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    if (pos_ == end_) drain_block();
    std::size_t n = std::min(size, room());
    std::memcpy(pos_, data, n);
    pos_ += n;
    data += n;
    size -= n;
  }
}

void ByteSink::drain_block() {
  if (pos_ != begin_) drain(begin_, static_cast<std::size_t>(pos_ - begin_));
  pos_ = begin_;
}

MemorySource::MemorySource(std::string_view bytes, std::size_t block)
    : next_(reinterpret_cast<const unsigned char*>(bytes.data())), last_(next_ + bytes.size()), block_(block) {
  pos_ = end_ = next_;
}

bool MemorySource::refill() {
  if (next_ == last_) return false;
  std::size_t n = static_cast<std::size_t>(last_ - next_);
  if (block_ != 0 && block_ < n) n = block_;
  pos_ = next_;
  next_ += n;
  end_ = next_;
  return true;
}

std::size_t read_line(ByteSource& in, unsigned char* buf, std::size_t max) {
  std::size_t n = 0;
  while (n < max) {
    std::size_t avail = in.next_block();
    if (avail == 0) break;
    // Looks no further than buf has room: with max 5 and 3 bytes read, only 2 more are searched.
    std::size_t look = std::min(avail, max - n);
    const void* brk = std::memchr(in.data(), '\n', look);
    std::size_t take = brk ? static_cast<std::size_t>(static_cast<const unsigned char*>(brk) - in.data()) + 1 : look;
    std::memcpy(buf + n, in.data(), take);
    in.consume(take);
    n += take;
    if (brk) break;
  }
  return n;
}

}  // namespace veltrix
