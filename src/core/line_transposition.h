// Line transposition: the characters of every line exchanged in a fixed
// pattern under digit 3 of the pass key, and put back.
#pragma once

#include <cstddef>

#include "core/byte_loops.h"
#include "core/byte_stream.h"
#include "core/pass_keys.h"
#include "core/stage.h"

namespace veltrix {

// The base step of the exchanges: digit 3 rounded down to even (0, 0, 2, 2,
// 4, ...). The steps alternate between it and one more.
int step_width(const PassKey& key);

// Transposes content positions 0..last of `line` in place (`last` is the
// index of the last content character, -1 for an empty line).
void transpose_line(unsigned char* line, int last, int width);
void restore_line(unsigned char* line, int last, int width);

// The exchanges of a line depend on nothing but its length and the step
// width, so each direction works them out once per length as a table of
// where every output character comes from; a line is then one gather.
class LineOrders {
 public:
  // A row per line length, as wide as a 64-byte vector, so that a row is
  // also the index of one byte permute. Past the line's characters a row
  // holds each position itself.
  static constexpr std::size_t kRow = 64;

  LineOrders(int width, void (*transpose)(unsigned char* line, int last, int width));
  // Writes content positions 0..last of `piece` to `to` in their new order.
  void gather(const unsigned char* piece, int last, unsigned char* to) const {
    const unsigned char* order = from_[last + 1];
    for (int i = 0; i <= last; ++i) to[i] = piece[order[i]];
  }
  // The row of a line whose last content character is at `last`.
  const unsigned char* row(int last) const { return from_[last + 1]; }

 private:
  alignas(kRow) unsigned char from_[kLinePiece + 1][kRow] = {};
};

// Transposes every line piece, or restores it. Transposing gives every
// piece a line break, one output line per input piece; restoring puts a
// piece back as it stands, so a last line without a line break stays
// without one.
//
// At the AVX-512 level a piece is one byte permute through its row of the
// orders, and its line break is found by a 64-byte compare; at AVX2, four
// 32-byte shuffles for each half of the line, and two compares; otherwise
// its line break is found eight bytes at a time in a word, a body line is
// put together a word at a time from the few distances its characters
// move, and any other line is gathered byte by byte. All give the same
// bytes.
// Puts a body line of one direction and step width in its new order, its
// line break behind it.
using BodyLineShift = void (*)(const unsigned char* piece, unsigned char* to);

class LineTransposer final : public Stage {
 public:
  enum class Direction { kTranspose, kRestore };
  LineTransposer(Direction direction, int width, LoopForm form = kFastestLoops);
  void feed(const unsigned char* data, std::size_t size, ByteSink& out) override;
  void finish(ByteSink& out) override;

 private:
  unsigned char* put_line(const unsigned char* piece, std::size_t size, unsigned char* to) const;
  bool put_piece(const unsigned char* piece, std::size_t size, ByteSink& out) const;
  const unsigned char* put_pieces(const unsigned char* from, const unsigned char* end, ByteSink& out) const;

  bool add_break_;
  [[maybe_unused]] LoopForm level_;  // the form that runs; read only where the vector forms are built
  const LineOrders& orders_;
  BodyLineShift body_line_;  // the portable form's order of the lines of most of a text
  LinePieces<kLinePiece> pieces_;
};

// Every piece comes out transposed with a line break, one output line per
// input piece.
void transpose_lines(ByteSource& in, ByteSink& out, int width, LoopForm form = kFastestLoops);
// Every piece is put back as it stands, so a last line without a line
// break stays without one.
void restore_lines(ByteSource& in, ByteSink& out, int width, LoopForm form = kFastestLoops);

}  // namespace veltrix
