// The text-file convention every stage's input and output goes through, in
// one place: reading drops every carriage return and ends at Ctrl-Z (0x1A)
// or the end of the bytes; writing turns a line break into CR LF. Every
// other byte, NUL and 0xFF included, passes as it is.
//
// Both wrap a raw stream of bytes as they lie in a file (or in memory), so
// the program's files and the library's strings are read and written the
// same way.
#pragma once

#include <cstddef>
#include <memory>

#include "core/byte_loops.h"
#include "core/byte_stream.h"

namespace veltrix {

inline constexpr unsigned char kCtrlZ = 0x1A;

// The text of a file whose bytes `raw` gives.
class TextModeSource final : public ByteSource {
 public:
  // Converts at most `block` bytes (at least 1) at a time.
  explicit TextModeSource(ByteSource& raw, LoopForm form = kFastestLoops, std::size_t block = kBlockSize);
  // The block held text: it is wiped.
  ~TextModeSource() override;
  TextModeSource(const TextModeSource&) = delete;
  TextModeSource& operator=(const TextModeSource&) = delete;

 protected:
  bool refill() override;

 private:
  ByteSource& raw_;
  LoopForm form_;
  bool saw_ctrl_z_ = false;
  std::size_t block_size_;
  std::unique_ptr<unsigned char[]> block_;
};

// Writes text into `raw` as a text file holds it. flush() hands everything
// written so far on to `raw`; `raw` itself is flushed by its owner.
class TextModeSink final : public ByteSink {
 public:
  // A small `buffer` (at least 1) makes the writer drain it often.
  explicit TextModeSink(ByteSink& raw, std::size_t buffer = kBlockSize, LoopForm form = kFastestLoops);
  ~TextModeSink() override;
  TextModeSink(const TextModeSink&) = delete;
  TextModeSink& operator=(const TextModeSink&) = delete;

 protected:
  void drain(const unsigned char* data, std::size_t size) override;

 private:
  ByteSink& raw_;
  LoopForm form_;
  std::size_t block_size_;
  std::unique_ptr<unsigned char[]> block_;
};

}  // namespace veltrix
