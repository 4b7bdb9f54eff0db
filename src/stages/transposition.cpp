#include "stages/transposition.h"

#include <cstdint>
#include <utility>

#include "driver/workfiles.h"
#include "stages/wide.h"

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

namespace {

// The exchanges of a line depend on nothing but its length and the step
// width, so each stage works them out once per length as a table of where
// every output character comes from, and a line is then one gather.
class LineOrders {
 public:
  template <typename Transpose>
  LineOrders(int sail, Transpose transpose) {
    for (int length = -1; length < static_cast<int>(kLinePiece); ++length) {
      unsigned char* order = from_[length + 1];
      for (int i = 0; i <= length; ++i) order[i] = static_cast<unsigned char>(i);
      transpose(order, length, sail);
    }
  }
  // Writes content positions 0..length of `piece` to `to` in their new order.
  void gather(const unsigned char* piece, int length, unsigned char* to) const {
    const unsigned char* order = from_[length + 1];
    for (int i = 0; i <= length; ++i) to[i] = piece[order[i]];
  }

#if defined(VELTRIX_WIDE)
  // The same for a piece of `size` bytes in one byte permute, and `written`
  // bytes stored: a line break after the content when written says so.
  VELTRIX_WIDE_TARGET void gather_wide(const unsigned char* piece, std::size_t size, int length,
                                       std::size_t written, unsigned char* to) const {
    const __m512i order = _mm512_load_si512(from_[length + 1]);
    const __m512i line = _mm512_maskz_loadu_epi8(bytes(size), piece);
    __m512i moved = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, order, line);
    moved = _mm512_mask_blend_epi8(__mmask64{1} << (length + 1), moved, _mm512_set1_epi8('\n'));
    _mm512_mask_storeu_epi8(to, bytes(written), moved);
  }
#endif

 private:
  static constexpr std::uint64_t bytes(std::size_t n) { return (std::uint64_t{1} << n) - 1; }
  // Padded to a vector each; the padding is never stored.
  alignas(64) unsigned char from_[kLinePiece + 1][64] = {};
};

// Transposes each piece into the sink and adds a line break where the piece
// has none, if `add_break`.
template <bool add_break>
void transpose_stream(ByteSource& in, ByteSink& out, const LineOrders& orders) {
#if defined(VELTRIX_WIDE)
  const bool wide = wide_vectors();
#endif
  unsigned char carry[kLinePiece];
  for_each_piece(in, kLinePiece, carry, [&](const unsigned char* piece, std::size_t size) {
    int length = last_content_index(piece, size);
    std::size_t written = add_break ? static_cast<std::size_t>(length) + 2 : size;
    unsigned char line[kLinePiece + 1];
    unsigned char* to = out.reserve(written);
#if defined(VELTRIX_WIDE)
    if (to && wide) {
      orders.gather_wide(piece, size, length, written, to);
      out.commit(to + written);
      return true;
    }
#endif
    unsigned char* put = to ? to : line;  // a sink too small for a line
    orders.gather(piece, length, put);
    if (written > static_cast<std::size_t>(length) + 1) put[length + 1] = '\n';
    if (to) out.commit(to + written);
    else out.write(line, written);
    return true;
  });
}

}  // namespace

void scramble_stream(ByteSource& in, ByteSink& out, int sail) {
  transpose_stream<true>(in, out, LineOrders(sail, scramble_line));
}

// Every piece keeps its line break or its lack of one.
void unscramble_stream(ByteSource& in, ByteSink& out, int sail) {
  transpose_stream<false>(in, out, LineOrders(sail, unscramble_line));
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
