// Byte streams: what every stage reads from and writes to.
//
// A stage sees a ByteSource and a ByteSink and nothing else. The per-byte
// calls are inline pointer moves; the virtual refill and drain run once per
// block, so a stage costs about what copying its bytes costs. A stage that
// works on whole runs of bytes takes the source's block as it stands
// (next_block, data, consume) and writes straight into the sink's buffer
// (reserve, commit).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace veltrix {

inline constexpr int kEnd = -1;  // what ByteSource::get returns at the end

// The blocks a stage sees: small enough to stay in the processor's cache
// while it works on them.
inline constexpr std::size_t kBlockSize = 64 * 1024;

class ByteSource {
 public:
  ByteSource() = default;
  // Held by reference as a base: a copy would slice and share the buffer.
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  virtual ~ByteSource() = default;

  // The next byte as 0..255, or kEnd.
  int get() { return pos_ != end_ ? *pos_++ : refill_or_end(); }

  // The number of bytes now at data(), fetching the next block when none are
  // left; 0 at the end. Taking bytes with consume() and with get() mixes.
  std::size_t next_block() { return pos_ != end_ ? available() : refill_block(); }
  const unsigned char* data() const { return pos_; }
  std::size_t available() const { return static_cast<std::size_t>(end_ - pos_); }
  void consume(std::size_t n) { pos_ += n; }

 protected:
  // Points pos_/end_ at the next block; returns false when there is none.
  virtual bool refill() = 0;

  const unsigned char* pos_ = nullptr;
  const unsigned char* end_ = nullptr;

 private:
  int refill_or_end();
  std::size_t refill_block();
  bool ended_ = false;
};

class ByteSink {
 public:
  ByteSink() = default;
  // Held by reference as a base: a copy would slice and share the buffer.
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;
  virtual ~ByteSink() = default;

  void put(unsigned char c) {
    if (pos_ == end_) drain_block();
    // Every sink gives its buffer (set_buffer) when it is made: pos_ is never
    // null here, which the analyzer cannot see through the virtual drain.
    *pos_++ = c;  // NOLINT(clang-analyzer-core.NullDereference)
  }
  void write(const unsigned char* data, std::size_t size);
  void write(std::string_view text) { write(reinterpret_cast<const unsigned char*>(text.data()), text.size()); }
  // Hands what is buffered to the destination.
  void flush() { drain_block(); }

  // Room for `n` bytes written straight into the buffer: the place to write
  // them, then commit() with the end of what was written. nullptr when the
  // buffer is smaller than `n`; the caller then goes byte by byte.
  unsigned char* reserve(std::size_t n) {
    if (room() < n) {
      drain_block();
      if (room() < n) return nullptr;
    }
    return pos_;
  }
  // The room left without a drain.
  std::size_t room() const { return static_cast<std::size_t>(end_ - pos_); }
  void commit(unsigned char* end) { pos_ = end; }

 protected:
  // Takes [data, data + size) away; the buffer is then empty again.
  virtual void drain(const unsigned char* data, std::size_t size) = 0;

  void set_buffer(unsigned char* begin, std::size_t size) {
    begin_ = pos_ = begin;
    end_ = begin + size;
  }

 private:
  void drain_block();
  unsigned char* begin_ = nullptr;
  unsigned char* pos_ = nullptr;
  unsigned char* end_ = nullptr;
};

// Bytes held in memory, handed out as they are.
class MemorySource final : public ByteSource {
 public:
  // A `block` above 0 hands the bytes out that many at a time, so that a
  // stage meets block boundaries anywhere in a short text; 0 gives them all
  // in one block.
  explicit MemorySource(std::string_view bytes, std::size_t block = 0);

 protected:
  bool refill() override;

 private:
  const unsigned char* next_;
  const unsigned char* last_;
  std::size_t block_;
};

inline constexpr std::size_t kStringSinkBuffer = 4096;

// Collects everything written into a string.
class StringSink final : public ByteSink {
 public:
  // A small `buffer` (at least 1) makes the stage drain it often, down to
  // every byte.
  explicit StringSink(std::size_t buffer = kStringSinkBuffer)
      : block_(new unsigned char[std::max<std::size_t>(buffer, 1)]) {
    set_buffer(block_.get(), std::max<std::size_t>(buffer, 1));
  }
  // Everything written so far.
  const std::string& str() {
    flush();
    return text_;
  }

 protected:
  void drain(const unsigned char* data, std::size_t size) override {
    text_.append(reinterpret_cast<const char*>(data), size);
  }

 private:
  std::unique_ptr<unsigned char[]> block_;
  std::string text_;
};

// Takes what it is given and drops it: the sink of a stage whose output
// nobody reads.
class DiscardSink final : public ByteSink {
 public:
  DiscardSink() { set_buffer(buffer_, sizeof buffer_); }

 protected:
  void drain(const unsigned char* /*data*/, std::size_t /*size*/) override {}

 private:
  unsigned char buffer_[256]{};
};

// Reads one line piece: at most `max` bytes, up to and including a line
// break. Returns the number of bytes read, 0 at the end of the input. The
// length is the piece's size; a NUL inside it is an ordinary byte.
std::size_t read_line(ByteSource& in, unsigned char* buf, std::size_t max);

// Calls `take(piece, size)` for every piece that read_line(in, ..., max)
// would give, in order, until `take` returns false or the input ends. A
// piece lies in the source's block where it can, in `carry` (max bytes)
// where it spans two blocks; it stays valid only during the call.
template <typename Take>
void for_each_piece(ByteSource& in, std::size_t max, unsigned char* carry, Take take) {
  std::size_t carried = 0;  // the start of a piece that the last block ended in
  for (std::size_t n = 0; (n = in.next_block()) != 0;) {
    const unsigned char* p = in.data();
    if (carried > 0) {
      std::size_t look = std::min(n, max - carried);
      const void* brk = std::memchr(p, '\n', look);
      std::size_t add = brk ? static_cast<std::size_t>(static_cast<const unsigned char*>(brk) - p) + 1 : look;
      std::memcpy(carry + carried, p, add);
      carried += add;
      in.consume(add);
      if (!brk && carried < max) continue;  // the block ended again
      std::size_t size = carried;
      carried = 0;
      if (!take(static_cast<const unsigned char*>(carry), size)) return;
      continue;
    }
    const unsigned char* end = p + n;
    while (p != end) {
      std::size_t left = static_cast<std::size_t>(end - p);
      std::size_t look = std::min(left, max);
      const void* brk = std::memchr(p, '\n', look);
      std::size_t size = 0;
      if (brk) {
        size = static_cast<std::size_t>(static_cast<const unsigned char*>(brk) - p) + 1;
      } else if (look == max) {
        size = max;
      } else {  // a piece that goes on in the next block
        std::memcpy(carry, p, left);
        carried = left;
        in.consume(left);
        break;
      }
      in.consume(size);
      if (!take(p, size)) return;
      p += size;
    }
  }
  if (carried > 0) take(static_cast<const unsigned char*>(carry), carried);
}

}  // namespace veltrix
