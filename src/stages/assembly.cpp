/*
 * Wraps text into fixed-length lines on the way out and joins them again on the way in. Each
 * stream function moves its input block by block, and run_stage applies it to the named work
 * files.
 */
#include "stages/assembly.h"

#include <algorithm>

#include "driver/workfiles.h"

namespace veltrix {

void assemble_stream(ByteSource& in, ByteSink& out) {
  std::size_t room = kFirstLineLength;  // left on the current line
  for (std::size_t n; (n = in.next_block()) != 0;) {
    std::size_t take = std::min(n, room);
    out.write(in.data(), take);
    in.consume(take);
    room -= take;
    if (room == 0) {
      out.put('\n');
      room = kLineLength;
    }
  }
}

void disassemble_stream(ByteSource& in, ByteSink& out) {
  for (std::size_t n; (n = in.next_block()) != 0;) {
    unsigned char* to = out.reserve(1);
    // Dropping never lengthens the text, so a chunk no larger than the room fits. Drop and stop
    // are the same byte here and the drop test wins, so the whole chunk is read and `stopped`
    // stays false.
    std::size_t chunk = std::min(n, out.room());
    bool stopped;
    out.commit(to + copy_dropping(in.data(), chunk, to, '\n', '\n', &stopped));
    in.consume(chunk);
  }
}

void Assemble() {
  run_stage({.in = "ps1.scr",
             .out = "ps2.scr",
             .no_input = "\n\nERROR - Encoding information not found.\n\n",
             .no_output = "\n\nERROR - Cannot open assembly output file.\n\n",
             .cleanup = DeletionSet::kScrambleTemporaries},
            assemble_stream);
}

void Disassemble() {
  run_stage({.in = "ps1.usr",
             .out = "ps2.usr",
             .no_input = "\n\nERROR - Decoding information not found.\n\n",
             .no_output = "\n\nERROR - Cannot open dissassembly file.\n\n",
             .cleanup = DeletionSet::kUnscrambleTemporaries},
            disassemble_stream);
}

}  // namespace veltrix
