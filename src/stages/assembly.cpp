#include "stages/assembly.h"

#include "driver/workfiles.h"

namespace veltrix {

void assemble_stream(ByteSource& in, ByteSink& out) {
  int room = kFirstLineLength;
  for (int c; (c = in.get()) != kEnd;) {
    out.put(static_cast<unsigned char>(c));
    if (--room == 0) {
      out.put('\n');
      room = kLineLength;
    }
  }
}

void disassemble_stream(ByteSource& in, ByteSink& out) {
  for (int c; (c = in.get()) != kEnd;)
    if (c != '\n') out.put(static_cast<unsigned char>(c));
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
