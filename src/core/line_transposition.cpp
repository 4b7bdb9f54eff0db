#include "core/line_transposition.h"

#include <utility>
#include <vector>

namespace veltrix {

namespace {

// The index of a piece's last character before a trailing line break.
int last_content_index(const unsigned char* piece, std::size_t size) {
  const bool has_break = size > 0 && piece[size - 1] == '\n';
  return static_cast<int>(size) - (has_break ? 2 : 1);
}

}  // namespace

LineOrders::LineOrders(int width, void (*transpose)(unsigned char* line, int last, int width)) {
  for (int last = -1; last < static_cast<int>(kLinePiece); ++last) {
    unsigned char* order = from_[last + 1];
    for (int i = 0; i <= last; ++i) order[i] = static_cast<unsigned char>(i);
    transpose(order, last, width);
  }
}

namespace {

// The orders of every step width (0, 2, 4, 6, 8) in both directions, worked
// out once, when first needed, and never changed again.
const LineOrders& orders_for(LineTransposer::Direction direction, int width) {
  constexpr int kWidths = 5;
  struct AllOrders {
    std::vector<LineOrders> transposing, restoring;
    AllOrders() {
      for (int w = 0; w < kWidths; ++w) {
        transposing.emplace_back(2 * w, transpose_line);
        restoring.emplace_back(2 * w, restore_line);
      }
    }
  };
  static const AllOrders all;
  const auto index = static_cast<std::size_t>(width / 2);
  return direction == LineTransposer::Direction::kTranspose ? all.transposing[index] : all.restoring[index];
}

}  // namespace

LineTransposer::LineTransposer(Direction direction, int width)
    : add_break_(direction == Direction::kTranspose), orders_(orders_for(direction, width)) {}

// Gathers the piece straight into the sink's buffer where it fits, and
// adds a line break where the piece has none when transposing.
bool LineTransposer::put_piece(const unsigned char* piece, std::size_t size, ByteSink& out) const {
  const int last = last_content_index(piece, size);
  const std::size_t written = add_break_ ? static_cast<std::size_t>(last) + 2 : size;
  unsigned char line[kLinePiece + 1];
  unsigned char* to = out.reserve(written);
  unsigned char* put = to ? to : line;  // a sink too small for a line
  orders_.gather(piece, last, put);
  if (written > static_cast<std::size_t>(last) + 1) put[last + 1] = '\n';
  if (to) out.commit(to + written);
  else out.write(line, written);
  return true;
}

void LineTransposer::feed(const unsigned char* data, std::size_t size, ByteSink& out) {
  pieces_.feed(data, size, [&](const unsigned char* piece, std::size_t n) { return put_piece(piece, n, out); });
}

void LineTransposer::finish(ByteSink& out) {
  pieces_.finish([&](const unsigned char* piece, std::size_t n) { return put_piece(piece, n, out); });
}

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
  LineTransposer transposer(LineTransposer::Direction::kTranspose, width);
  run_stage(transposer, in, out);
}

void restore_lines(ByteSource& in, ByteSink& out, int width) {
  LineTransposer restorer(LineTransposer::Direction::kRestore, width);
  run_stage(restorer, in, out);
}

}  // namespace veltrix
