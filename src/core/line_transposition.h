// Line transposition: the characters of every line exchanged in a fixed
// pattern under digit 3 of the pass key, and put back.
#pragma once

#include <cstddef>

#include "core/byte_stream.h"
#include "core/pass_keys.h"
#include "core/stage.h"

namespace veltrix {

// One line piece holds at most this many characters, line break included.
inline constexpr std::size_t kLinePiece = 62;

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
  LineOrders(int width, void (*transpose)(unsigned char* line, int last, int width));
  // Writes content positions 0..last of `piece` to `to` in their new order.
  void gather(const unsigned char* piece, int last, unsigned char* to) const {
    const unsigned char* order = from_[last + 1];
    for (int i = 0; i <= last; ++i) to[i] = piece[order[i]];
  }

 private:
  unsigned char from_[kLinePiece + 1][kLinePiece] = {};
};

// Transposes every line piece, or restores it. Transposing gives every
// piece a line break, one output line per input piece; restoring puts a
// piece back as it stands, so a last line without a line break stays
// without one.
class LineTransposer final : public Stage {
 public:
  enum class Direction { kTranspose, kRestore };
  LineTransposer(Direction direction, int width);
  void feed(const unsigned char* data, std::size_t size, ByteSink& out) override;
  void finish(ByteSink& out) override;

 private:
  bool put_piece(const unsigned char* piece, std::size_t size, ByteSink& out) const;

  bool add_break_;
  const LineOrders& orders_;
  LinePieces<kLinePiece> pieces_;
};

// Every piece comes out transposed with a line break, one output line per
// input piece.
void transpose_lines(ByteSource& in, ByteSink& out, int width);
// Every piece is put back as it stands, so a last line without a line
// break stays without one.
void restore_lines(ByteSource& in, ByteSink& out, int width);

}  // namespace veltrix
