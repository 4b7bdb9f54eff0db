#include "core/line_assembly.h"

#include <algorithm>

namespace veltrix {

void break_into_lines(ByteSource& in, ByteSink& out) {
  std::size_t room = kFirstLineLength;  // left on the current line
  for (std::size_t n; (n = in.next_block()) != 0;) {
    const std::size_t take = std::min(n, room);
    out.write(in.data(), take);
    in.consume(take);
    room -= take;
    if (room == 0) {
      out.put('\n');
      room = kLineLength;
    }
  }
}

void join_lines(ByteSource& in, ByteSink& out, LoopForm form) {
  for (std::size_t n; (n = in.next_block()) != 0;) {
    unsigned char* to = out.reserve(1);
    if (!to) {  // a sink without a buffer of its own
      if (const int c = in.get(); c != '\n') out.put(static_cast<unsigned char>(c));
      continue;
    }
    const std::size_t chunk = std::min(n, out.room());
    bool stopped;
    out.commit(to + copy_dropping(in.data(), chunk, to, '\n', '\n', &stopped, form));
    in.consume(chunk);
  }
}

}  // namespace veltrix
