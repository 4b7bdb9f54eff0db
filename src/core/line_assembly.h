// Line assembly: the substituted stream broken into a first line of 52
// characters and lines of 60, and joined again.
#pragma once

#include "core/byte_loops.h"
#include "core/byte_stream.h"
#include "core/stage.h"

namespace veltrix {

inline constexpr int kFirstLineLength = 52;
inline constexpr int kLineLength = 60;

// Every full line gets a line break; the rest forms a last line without one.
class LineBreaker final : public Stage {
 public:
  void feed(const unsigned char* data, std::size_t size, ByteSink& out) override;
  void finish(ByteSink& /*out*/) override {}

 private:
  std::size_t room_ = kFirstLineLength;  // left on the current line
};

// Drops every line break.
class LineJoiner final : public Stage {
 public:
  explicit LineJoiner(LoopForm form = kFastestLoops) : form_(form) {}
  void feed(const unsigned char* data, std::size_t size, ByteSink& out) override;
  void finish(ByteSink& /*out*/) override {}

 private:
  LoopForm form_;
};

void break_into_lines(ByteSource& in, ByteSink& out);
void join_lines(ByteSource& in, ByteSink& out, LoopForm form = kFastestLoops);

}  // namespace veltrix
