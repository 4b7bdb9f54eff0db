#include "stages/transposition.h"

#include <utility>

#include "driver/workfiles.h"

namespace veltrix {

namespace {

// The content length of a piece: the index of its last character before a
// trailing line break.
int last_content_index(const unsigned char* piece, std::size_t size) {
  bool has_break = size > 0 && piece[size - 1] == '\n';
  return static_cast<int>(size) - (has_break ? 2 : 1);
}

}  // namespace

int sail_of(const char* code) {
  int digit = code[3] - '0';
  return digit % 2 == 0 ? digit : digit - 1;
}

// Steps alternate sail, sail + 1 from the front; a partner past the end is
// the last content character, which moves only as a partner.
void scramble_line(unsigned char* line, int length, int sail) {
  int step = sail;
  for (int i = 0; i < length; ++i) {
    int partner = i + step < length ? i + step : length;
    std::swap(line[i], line[partner]);
    step = step == sail ? sail + 1 : sail;
  }
}

// The same exchanges undone from the back.
void unscramble_line(unsigned char* line, int length, int sail) {
  int step = length % 2 == 0 ? sail + 1 : sail;
  for (int i = length; i >= 1; --i) {
    int partner = i - step >= 0 ? i - step : 0;
    std::swap(line[i], line[partner]);
    step = step == sail ? sail + 1 : sail;
  }
}

void scramble_stream(ByteSource& in, ByteSink& out, int sail) {
  // A full 62-character piece without a line break still needs room for
  // the one appended to it.
  unsigned char line[kLinePiece + 1];
  for (std::size_t size; (size = read_line(in, line, kLinePiece)) != 0;) {
    int length = last_content_index(line, size);
    if (line[size - 1] != '\n') line[size++] = '\n';
    scramble_line(line, length, sail);
    out.write(line, size);
  }
}

void unscramble_stream(ByteSource& in, ByteSink& out, int sail) {
  unsigned char line[kLinePiece];
  for (std::size_t size; (size = read_line(in, line, kLinePiece)) != 0;) {
    unscramble_line(line, last_content_index(line, size), sail);
    out.write(line, size);
  }
}

void Scramble(const char* code) {
  run_stage({.in = "ps2.scr",
             .out = "ps3.scr",
             .no_input = "\n\nERROR - Cannot open assembled file.\n\n",
             .no_output = "\n\nERROR Cannot open final output file.\n\n",
             .cleanup = DeletionSet::kScrambleTemporaries},
            [sail = sail_of(code)](ByteSource& in, ByteSink& out) { scramble_stream(in, out, sail); });
}

void Unscramble(const char* code) {
  run_stage({.in = "ps0.usr",
             .out = "ps1.usr",
             .no_input = "\n\nERROR - Cannot open input file.\n\n",
             .no_output = "\n\nERROR - Cannot open unscramble file.\n\n",
             .cleanup = DeletionSet::kUnscrambleTemporaries},
            [sail = sail_of(code)](ByteSource& in, ByteSink& out) { unscramble_stream(in, out, sail); });
}

}  // namespace veltrix
