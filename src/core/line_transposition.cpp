#include "core/line_transposition.h"

#include <utility>

namespace veltrix {

namespace {

// The index of a piece's last character before a trailing line break.
int last_content_index(const unsigned char* piece, std::size_t size) {
  const bool has_break = size > 0 && piece[size - 1] == '\n';
  return static_cast<int>(size) - (has_break ? 2 : 1);
}

// The exchanges of a line depend on nothing but its length and the step
// width, so each direction works them out once per length as a table of
// where every output character comes from; a line is then one gather.
class LineOrders {
 public:
  template <typename Transpose>
  LineOrders(int width, Transpose transpose) {
    for (int last = -1; last < static_cast<int>(kLinePiece); ++last) {
      unsigned char* order = from_[last + 1];
      for (int i = 0; i <= last; ++i) order[i] = static_cast<unsigned char>(i);
      transpose(order, last, width);
    }
  }
  // Writes content positions 0..last of `piece` to `to` in their new order.
  void gather(const unsigned char* piece, int last, unsigned char* to) const {
    const unsigned char* order = from_[last + 1];
    for (int i = 0; i <= last; ++i) to[i] = piece[order[i]];
  }

 private:
  unsigned char from_[kLinePiece + 1][kLinePiece] = {};
};

// Transposes each piece into the sink and adds a line break where the piece
// has none, if `add_break`.
template <bool add_break>
void transpose_pieces(ByteSource& in, ByteSink& out, const LineOrders& orders) {
  unsigned char carry[kLinePiece];
  for_each_piece(in, kLinePiece, carry, [&](const unsigned char* piece, std::size_t size) {
    const int last = last_content_index(piece, size);
    const std::size_t written = add_break ? static_cast<std::size_t>(last) + 2 : size;
    unsigned char line[kLinePiece + 1];
    unsigned char* to = out.reserve(written);
    unsigned char* put = to ? to : line;  // a sink too small for a line
    orders.gather(piece, last, put);
    if (written > static_cast<std::size_t>(last) + 1) put[last + 1] = '\n';
    if (to) out.commit(to + written);
    else out.write(line, written);
    return true;
  });
}

}  // namespace

int step_width(const PassKey& key) {
  const int digit = key.digit(3);
  return digit % 2 == 0 ? digit : digit - 1;
}

// Steps alternate width, width + 1 from the front; a partner past the end
// is the last content character, which moves only as a partner.
void transpose_line(unsigned char* line, int last, int width) {
  int step = width;
  for (int i = 0; i < last; ++i) {
    const int partner = i + step < last ? i + step : last;
    std::swap(line[i], line[partner]);
    step = step == width ? width + 1 : width;
  }
}

// The same exchanges undone from the back.
void restore_line(unsigned char* line, int last, int width) {
  int step = last % 2 == 0 ? width + 1 : width;
  for (int i = last; i >= 1; --i) {
    const int partner = i - step >= 0 ? i - step : 0;
    std::swap(line[i], line[partner]);
    step = step == width ? width + 1 : width;
  }
}

void transpose_lines(ByteSource& in, ByteSink& out, int width) {
  transpose_pieces<true>(in, out, LineOrders(width, transpose_line));
}

void restore_lines(ByteSource& in, ByteSink& out, int width) {
  transpose_pieces<false>(in, out, LineOrders(width, restore_line));
}

}  // namespace veltrix
