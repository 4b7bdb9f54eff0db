#include "stages/assembly.h"

#include <string>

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
  const std::string in_name = "ps1.scr", out_name = "ps2.scr";
  TextFileReader in(in_name);
  if (!in.is_open())
    fail({DeletionSet::kScrambleTemporaries}, "\n\nERROR - Encoding information not found.\n\n");
  TextFileWriter out(out_name);
  if (!out.is_open()) {
    in.close();
    fail({DeletionSet::kScrambleTemporaries}, "\n\nERROR - Cannot open assembly output file.\n\n");
  }
  assemble_stream(in, out);
  finish_stage(in, in_name, out, out_name);
  delete_file(in_name.c_str());
}

void Disassemble() {
  const std::string in_name = "ps1.usr", out_name = "ps2.usr";
  TextFileReader in(in_name);
  if (!in.is_open())
    fail({DeletionSet::kUnscrambleTemporaries}, "\n\nERROR - Decoding information not found.\n\n");
  TextFileWriter out(out_name);
  if (!out.is_open()) {
    in.close();
    fail({DeletionSet::kUnscrambleTemporaries}, "\n\nERROR - Cannot open dissassembly file.\n\n");
  }
  disassemble_stream(in, out);
  finish_stage(in, in_name, out, out_name);
  delete_file(in_name.c_str());
}

}  // namespace veltrix
