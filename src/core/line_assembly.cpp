#include "core/line_assembly.h"

#include <algorithm>
#include <cstring>

namespace veltrix {

void LineBreaker::feed(const unsigned char* data, std::size_t size, ByteSink& out) {
  constexpr auto kLine = static_cast<std::size_t>(kLineLength);
  while (size > 0) {
    // Whole lines straight into the sink's buffer, each a copy of a fixed
    // size that the compiler makes a few moves, where a call to copy them
    // cost as much as the copy.
    unsigned char* to = room_ == kLine && size >= kLine ? out.reserve(kLine + 1) : nullptr;
    if (to) {
      const std::size_t lines = std::min(size / kLine, out.room() / (kLine + 1));
      for (std::size_t k = 0; k < lines; ++k, data += kLine, to += kLine + 1) {
        std::memcpy(to, data, kLine);
        to[kLine] = '\n';
      }
      out.commit(to);
      size -= lines * kLine;
      continue;
    }
    const std::size_t take = std::min(size, room_);
    out.write(data, take);
    data += take;
    size -= take;
    room_ -= take;
    if (room_ == 0) {
      out.put('\n');
      room_ = kLineLength;
    }
  }
}

void LineJoiner::feed(const unsigned char* data, std::size_t size, ByteSink& out) {
  while (size > 0) {
    // Every sink has a buffer of at least one byte.
    unsigned char* to = out.reserve(1);
    // Dropping only shortens a chunk, so one within the room fits.
    const std::size_t chunk = std::min(size, out.room());
    bool stopped = false;
    out.commit(to + copy_dropping(data, chunk, to, '\n', '\n', &stopped, form_));
    data += chunk;
    size -= chunk;
  }
}

void break_into_lines(ByteSource& in, ByteSink& out) {
  LineBreaker breaker;
  run_stage(breaker, in, out);
}

void join_lines(ByteSource& in, ByteSink& out, LoopForm form) {
  LineJoiner joiner(form);
  run_stage(joiner, in, out);
}

}  // namespace veltrix
