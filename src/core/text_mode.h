// The text-file convention, in one place: reading drops every carriage
// return and ends at Ctrl-Z (0x1A) or the end of the bytes; writing turns a
// line break into CR LF. Every other byte, NUL and 0xFF included, passes as
// it is.
//
// Each direction is a stage, and a byte stream wrapped around it, so the
// program's files, the chain in memory and the library's strings are read
// and written the same way.
#pragma once

#include <cstddef>
#include <memory>

#include "core/byte_loops.h"
#include "core/byte_stream.h"
#include "core/stage.h"
#include "core/wiped_block.h"

namespace veltrix {

inline constexpr unsigned char kCtrlZ = 0x1A;

// The text of the bytes of a file.
class TextModeReader final : public Stage {
 public:
  explicit TextModeReader(LoopForm form = kFastestLoops) : form_(form) {}
  void feed(const unsigned char* data, std::size_t size, ByteSink& out) override;
  void finish(ByteSink& /*out*/) override {}
  bool wants_input() const override { return !saw_ctrl_z_; }

  // Converts `size` bytes into `to` (room for `size`); returns how many
  // bytes it wrote.
  std::size_t convert(const unsigned char* data, std::size_t size, unsigned char* to);

 private:
  LoopForm form_;
  bool saw_ctrl_z_ = false;
};

// Text as a text file holds it.
class TextModeWriter final : public Stage {
 public:
  explicit TextModeWriter(LoopForm form = kFastestLoops) : form_(form) {}
  void feed(const unsigned char* data, std::size_t size, ByteSink& out) override;
  void finish(ByteSink& /*out*/) override {}

 private:
  LoopForm form_;
};

// The text of a file whose bytes `raw` gives.
class TextModeSource final : public ByteSource {
 public:
  // Converts at most `block` bytes (at least 1) at a time.
  explicit TextModeSource(ByteSource& raw, LoopForm form = kFastestLoops, std::size_t block = kBlockSize);
  ~TextModeSource() override = default;
  TextModeSource(const TextModeSource&) = delete;
  TextModeSource& operator=(const TextModeSource&) = delete;

 protected:
  bool refill() override;

 private:
  ByteSource& raw_;
  TextModeReader reader_;
  WipedBlock block_;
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
  TextModeWriter writer_;
  WipedBlock block_;
};

}  // namespace veltrix
