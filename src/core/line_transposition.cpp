#include "core/line_transposition.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/line_assembly.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if VELTRIX_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace veltrix {

namespace {

// Steps alternate width, width + 1 from the front; a partner past the end
// is the last content character, which moves only as a partner.
template <typename Line>
constexpr void exchange_forward(Line& line, int last, int width) {
  int step = width;
  for (int i = 0; i < last; ++i) {
    const int partner = i + step < last ? i + step : last;
    std::swap(line[i], line[partner]);
    step = step == width ? width + 1 : width;
  }
}

// The same exchanges undone from the back.
template <typename Line>
constexpr void exchange_backward(Line& line, int last, int width) {
  int step = last % 2 == 0 ? width + 1 : width;
  for (int i = last; i >= 1; --i) {
    const int partner = i - step >= 0 ? i - step : 0;
    std::swap(line[i], line[partner]);
    step = step == width ? width + 1 : width;
  }
}

// A body line: every line the format writes but the first and the last.
constexpr int kBodyLine = kLineLength;

// Where each character of a body line comes from, known when the program
// is built, its line break included (it stays where it is).
template <int Width, bool Restoring>
constexpr std::array<unsigned char, kBodyLine + 1> body_line_order() {
  std::array<unsigned char, kBodyLine + 1> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<unsigned char>(i);
  if (Restoring) exchange_backward(order, kBodyLine - 1, Width);
  else exchange_forward(order, kBodyLine - 1, Width);
  return order;
}

// A body line's order as a few shifts: every byte moves by one of at
// most six distances, so the line is, word by word, the bytes that many
// places away from each output word, masked to the characters that come
// from there and put together.
struct BodyLineShifts {
  static constexpr int kMost = 6;
  int count = 0;
  int distance[kMost] = {};
  std::uint64_t mask[kMost][8] = {};  // by distance, then output word
};

template <int Width, bool Restoring>
constexpr BodyLineShifts body_line_shifts() {
  constexpr auto kOrder = body_line_order<Width, Restoring>();
  BodyLineShifts shifts;
  for (std::size_t i = 0; i < kOrder.size(); ++i) {
    const int distance = static_cast<int>(kOrder[i]) - static_cast<int>(i);
    int t = 0;
    while (t < shifts.count && shifts.distance[t] != distance) ++t;
    if (t == shifts.count) shifts.distance[shifts.count++] = distance;  // more than kMost fails the build
    shifts.mask[t][i / 8] |= std::uint64_t{0xFF} << (8 * (i % 8));
  }
  return shifts;
}

template <int Width, bool Restoring>
inline constexpr BodyLineShifts kBodyLineShifts = body_line_shifts<Width, Restoring>();

// One output word of a body line: its part of the bytes at each distance.
// Every mask is known when the program is built, so the words and
// distances that take nothing cost nothing.
template <int Width, bool Restoring, int Word, int... Shift>
std::uint64_t body_line_word(const unsigned char* piece, std::integer_sequence<int, Shift...> /*shifts*/) {
  constexpr const BodyLineShifts& kShifts = kBodyLineShifts<Width, Restoring>;
  return ((kShifts.mask[Shift][Word] != 0
               ? load_word(piece + 8 * Word + kShifts.distance[Shift]) & kShifts.mask[Shift][Word]
               : 0) |
          ...);
}

template <int Width, bool Restoring, int... Word>
void shift_body_line(const unsigned char* piece, unsigned char* to, std::integer_sequence<int, Word...> /*words*/) {
  (store_word(to + 8 * Word,
              body_line_word<Width, Restoring, Word>(piece, std::make_integer_sequence<int, BodyLineShifts::kMost>{})),
   ...);
}

// How far around a body line the shifts read: a word (a vector in the
// SSE2 form) that takes a character of the line may start before it or
// end past it, by less than its width. Only the line's own bytes are used.
constexpr std::ptrdiff_t kShiftsReadBefore = 16;
constexpr std::ptrdiff_t kShiftsReadFrom = 80;  // bytes from the line's start

// Writes the body line at `piece` (61 bytes, its line break last) in its
// new order to `to`, with room for 64 bytes; reads as far as said above.
template <int Width, bool Restoring>
void shift_body_line(const unsigned char* piece, unsigned char* to) {
  shift_body_line<Width, Restoring>(piece, to, std::make_integer_sequence<int, 8>{});
}

#if VELTRIX_WIDE_VECTORS
// The SSE2 form: the same shifts sixteen bytes at a time, the masks of two
// output words side by side being those of one vector.
template <int Width, bool Restoring, int Vector, int Shift>
__m128i body_line_part(const unsigned char* piece) {
  constexpr const BodyLineShifts& kShifts = kBodyLineShifts<Width, Restoring>;
  if constexpr (kShifts.mask[Shift][2 * Vector] == 0 && kShifts.mask[Shift][2 * Vector + 1] == 0) {
    return _mm_setzero_si128();
  } else {
    const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kShifts.mask[Shift][2 * Vector]));
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(piece + 16 * Vector + kShifts.distance[Shift]));
    return _mm_and_si128(bytes, mask);
  }
}

template <int Width, bool Restoring, int Vector, int... Shift>
void store_body_line_vector(const unsigned char* piece, unsigned char* to,
                            std::integer_sequence<int, Shift...> /*shifts*/) {
  __m128i line = _mm_setzero_si128();
  ((line = _mm_or_si128(line, body_line_part<Width, Restoring, Vector, Shift>(piece))), ...);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * Vector), line);
}

template <int Width, bool Restoring, int... Vector>
void shift_body_line_sse2(const unsigned char* piece, unsigned char* to,
                          std::integer_sequence<int, Vector...> /*vectors*/) {
  (store_body_line_vector<Width, Restoring, Vector>(piece, to,
                                                    std::make_integer_sequence<int, BodyLineShifts::kMost>{}),
   ...);
}

// As shift_body_line.
template <int Width, bool Restoring>
void shift_body_line_sse2(const unsigned char* piece, unsigned char* to) {
  shift_body_line_sse2<Width, Restoring>(piece, to, std::make_integer_sequence<int, 4>{});
}
#endif

// The index of a piece's last character before a trailing line break.
int last_content_index(const unsigned char* piece, std::size_t size) {
  const bool has_break = size > 0 && piece[size - 1] == '\n';
  return static_cast<int>(size) - (has_break ? 2 : 1);
}

// The longest line a piece gives: 62 characters and a line break.
constexpr std::size_t kLongestLine = kLinePiece + 1;

// The size of the line piece at `p`, of which 64 bytes can be read: up to
// its first line break among the first kLinePiece bytes, or kLinePiece
// where there is none. A word at a time, where a call costs as much as
// the search.
std::size_t piece_size_at(const unsigned char* p) {
  const std::uint64_t breaks = spread_byte('\n');
  for (std::size_t at = 0; at < 64; at += 8)
    if (const std::uint64_t marks = marks_first_zero(load_word(p + at) ^ breaks); marks != 0)
      return std::min(at + first_marked(marks) + 1, kLinePiece);
  return kLinePiece;
}

#if VELTRIX_WIDE_VECTORS
// As piece_size_at, by four compares of 16 bytes.
std::size_t piece_size_at_sse2(const unsigned char* p) {
  const __m128i breaks = _mm_set1_epi8('\n');
  std::uint64_t found = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    found |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, breaks)))} << (16 * k);
  }
  found &= (std::uint64_t{1} << kLinePiece) - 1;
  return found != 0 ? static_cast<std::size_t>(__builtin_ctzll(found)) + 1 : kLinePiece;
}
#endif

// How many bytes a piece gives: its own when restoring, every character and
// a line break when transposing.
std::size_t line_size(std::size_t size, int last, bool add_break) {
  return add_break ? static_cast<std::size_t>(last) + 2 : size;
}

}  // namespace

LineOrders::LineOrders(int width, void (*transpose)(unsigned char* line, int last, int width)) {
  for (int last = -1; last < static_cast<int>(kLinePiece); ++last) {
    unsigned char* order = from_[last + 1];
    for (std::size_t i = 0; i < kRow; ++i) order[i] = static_cast<unsigned char>(i);
    transpose(order, last, width);
  }
}

namespace {

// The orders of each step width (0, 2, 4, 6, 8) and direction, each worked
// out when first needed, and never changed again: a run needs at most three.
template <int Width, bool Restoring>
const LineOrders& orders_of() {
  static const LineOrders orders(Width, Restoring ? restore_line : transpose_line);
  return orders;
}

BodyLineShift body_line_shift_for(LineTransposer::Direction direction, int width, LoopForm level) {
  constexpr BodyLineShift kTransposing[] = {shift_body_line<0, false>, shift_body_line<2, false>,
                                            shift_body_line<4, false>, shift_body_line<6, false>,
                                            shift_body_line<8, false>};
  constexpr BodyLineShift kRestoring[] = {shift_body_line<0, true>, shift_body_line<2, true>, shift_body_line<4, true>,
                                          shift_body_line<6, true>, shift_body_line<8, true>};
  const auto index = static_cast<std::size_t>(width / 2);
#if VELTRIX_WIDE_VECTORS
  if (level == LoopForm::kSse2) {
    constexpr BodyLineShift kTransposingSse2[] = {shift_body_line_sse2<0, false>, shift_body_line_sse2<2, false>,
                                                  shift_body_line_sse2<4, false>, shift_body_line_sse2<6, false>,
                                                  shift_body_line_sse2<8, false>};
    constexpr BodyLineShift kRestoringSse2[] = {shift_body_line_sse2<0, true>, shift_body_line_sse2<2, true>,
                                                shift_body_line_sse2<4, true>, shift_body_line_sse2<6, true>,
                                                shift_body_line_sse2<8, true>};
    return direction == LineTransposer::Direction::kTranspose ? kTransposingSse2[index] : kRestoringSse2[index];
  }
#endif
  (void)level;
  return direction == LineTransposer::Direction::kTranspose ? kTransposing[index] : kRestoring[index];
}

const LineOrders& orders_for(LineTransposer::Direction direction, int width) {
  using Orders = const LineOrders& (*)();
  constexpr Orders kTransposing[] = {orders_of<0, false>, orders_of<2, false>, orders_of<4, false>, orders_of<6, false>,
                                     orders_of<8, false>};
  constexpr Orders kRestoring[] = {orders_of<0, true>, orders_of<2, true>, orders_of<4, true>, orders_of<6, true>,
                                   orders_of<8, true>};
  const auto index = static_cast<std::size_t>(width / 2);
  return direction == LineTransposer::Direction::kTranspose ? kTransposing[index]() : kRestoring[index]();
}

}  // namespace

#if VELTRIX_WIDE_VECTORS
namespace {

// The lowest `n` bits, for the first `n` bytes of a vector (n <= 64).
VELTRIX_WIDE_VECTOR_TARGET inline __mmask64 first_bytes(std::size_t n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// Puts a piece, loaded into `bytes`, through its line's row in one permute
// into a vector of line breaks, so that one stands behind its characters,
// and stores the first `written` bytes at `to`; the store is masked, so
// nothing past them is touched. (Always inline: some systems pass a vector
// argument through memory they cannot align.)
VELTRIX_WIDE_VECTOR_TARGET __attribute__((always_inline)) inline void put_line_wide(__m512i bytes, int last,
                                                                                    std::size_t written,
                                                                                    const LineOrders& orders,
                                                                                    unsigned char* to) {
  const int characters = last + 1;
  const __m512i order = _mm512_load_si512(orders.row(last));
  const __m512i line = _mm512_mask_permutexvar_epi8(_mm512_set1_epi8('\n'),
                                                    first_bytes(static_cast<std::size_t>(characters)), order, bytes);
  _mm512_mask_storeu_epi8(to, first_bytes(written), line);
}

// A piece that lies alone in memory: one carried across feeds, the last, or
// one for a sink too small for a line, which gets it from a line of our
// own. The room is found before any vector is made, so none lives across a
// drain.
VELTRIX_WIDE_VECTOR_TARGET void put_lone_piece_wide(const unsigned char* piece, std::size_t size,
                                                    const LineOrders& orders, bool add_break, ByteSink& out) {
  const int last = last_content_index(piece, size);
  const std::size_t written = line_size(size, last, add_break);
  unsigned char* const to = out.reserve(written);
  alignas(64) unsigned char own[64];
  put_line_wide(_mm512_maskz_loadu_epi8(first_bytes(size), piece), last, written, orders, to ? to : own);
  if (to) out.commit(to + written);
  else out.write(own, written);
}

// How far ahead the bytes are fetched: the next piece's place is known
// only once this one's line break is found, which leaves the processor's
// own prefetching behind on a block that is not yet in the cache.
constexpr std::size_t kPrefetchDistance = 512;

// The one line break among a piece's first bytes where the piece is a body
// line.
constexpr std::uint64_t kBodyLineBreak = std::uint64_t{1} << kBodyLine;

// Every whole piece from `from` on, straight into the sink's buffer while a
// longest line fits there: 64 bytes loaded at once (the bytes left, where
// fewer), the first line break among the first kLinePiece of them found by
// a compare. Returns the start of a piece that goes on past `end`, or of
// the first piece left for put_lone_piece_wide when the sink is smaller
// than a line.
VELTRIX_WIDE_VECTOR_TARGET const unsigned char* put_pieces_wide(const unsigned char* from, const unsigned char* end,
                                                                const LineOrders& orders, bool add_break,
                                                                ByteSink& out) {
  const unsigned char* p = from;
  while (p != end) {
    unsigned char* to = out.reserve(kLongestLine);
    if (to == nullptr) break;
    const unsigned char* const room_end = to + out.room();
    const __m512i breaks = _mm512_set1_epi8('\n');
    bool unfinished = false;
    while (p != end && static_cast<std::size_t>(room_end - to) >= kLongestLine) {
      // Body lines, while they come: each one's line break stands where a
      // body line has it, so the next line's place is known before the
      // compare says so, and the processor runs on into it.
      while (end - p >= 64 && static_cast<std::size_t>(room_end - to) >= kLongestLine) {
        _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchDistance, _MM_HINT_T0);
        const __m512i bytes = _mm512_loadu_si512(p);
        if ((_mm512_cmpeq_epi8_mask(bytes, breaks) & first_bytes(kLinePiece)) != kBodyLineBreak) break;
        put_line_wide(bytes, kBodyLine - 1, kBodyLine + 1, orders, to);
        to += kBodyLine + 1;
        p += kBodyLine + 1;
      }
      if (p == end || static_cast<std::size_t>(room_end - to) < kLongestLine) break;
      const auto left = static_cast<std::size_t>(end - p);
      _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchDistance, _MM_HINT_T0);
      const __m512i bytes = left >= 64 ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi8(first_bytes(left), p);
      const std::size_t look = std::min(left, kLinePiece);
      const std::uint64_t found = _mm512_cmpeq_epi8_mask(bytes, breaks) & first_bytes(look);
      std::size_t size = 0;
      int last = 0;
      if (found != 0) {
        size = static_cast<std::size_t>(__builtin_ctzll(found)) + 1;
        last = static_cast<int>(size) - 2;
      } else if (look == kLinePiece) {
        size = kLinePiece;
        last = static_cast<int>(size) - 1;
      } else {
        unfinished = true;
        break;
      }
      const std::size_t written = line_size(size, last, add_break);
      put_line_wide(bytes, last, written, orders, to);
      to += written;
      p += size;
    }
    out.commit(to);
    if (unfinished) break;
  }
  return p;
}

// The AVX2 form: a line as two 32-byte halves. A 32-byte shuffle reaches
// only the 16 bytes of its own half of a vector, so each of the four
// 16-byte parts of the line is set twice over in a vector, and each part
// (past the first) is kept as the exclusive or of itself and the part
// before: an output byte takes its entry from every part up to its own
// (an index less 16 for each further part, negative, and so giving 0,
// once past its part) and they cancel to the byte of its own part.

// The indices 0..31 and 32..63, for the bytes past a line's characters.
VELTRIX_AVX2_TARGET inline __m256i positions_from(int first) {
  return _mm256_add_epi8(_mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                          22, 23, 24, 25, 26, 27, 28, 29, 30, 31),
                         _mm256_set1_epi8(static_cast<char>(first)));
}

// One half of the line in its row's order, line breaks past its
// characters.
VELTRIX_AVX2_TARGET inline __m256i order_half_avx2(const __m256i (&parts)[4], const unsigned char* row,
                                                   __m256i characters, __m256i positions) {
  const __m256i sixteen = _mm256_set1_epi8(16);
  __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(row));
  __m256i ordered = _mm256_shuffle_epi8(parts[0], index);
  for (int part = 1; part < 4; ++part) {
    index = _mm256_sub_epi8(index, sixteen);
    ordered = _mm256_xor_si256(ordered, _mm256_shuffle_epi8(parts[part], index));
  }
  const __m256i past = _mm256_cmpgt_epi8(_mm256_add_epi8(positions, _mm256_set1_epi8(1)), characters);
  return _mm256_blendv_epi8(ordered, _mm256_set1_epi8('\n'), past);
}

// Puts the 64 bytes at `bytes` (a piece and what follows it) through the
// row of a line whose last content character is at `last`, line breaks
// behind its characters, and stores all 64 at `to`.
VELTRIX_AVX2_TARGET __attribute__((always_inline)) inline void put_line_avx2(const unsigned char* bytes, int last,
                                                                             const LineOrders& orders,
                                                                             unsigned char* to) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
  const __m256i first = _mm256_permute2x128_si256(low, low, 0x00);
  const __m256i second = _mm256_permute2x128_si256(low, low, 0x11);
  const __m256i third = _mm256_permute2x128_si256(high, high, 0x00);
  const __m256i fourth = _mm256_permute2x128_si256(high, high, 0x11);
  const __m256i parts[4] = {first, _mm256_xor_si256(second, first), _mm256_xor_si256(third, second),
                            _mm256_xor_si256(fourth, third)};
  const __m256i characters = _mm256_set1_epi8(static_cast<char>(last + 1));
  const unsigned char* const row = orders.row(last);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), order_half_avx2(parts, row, characters, positions_from(0)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32),
                      order_half_avx2(parts, row + 32, characters, positions_from(32)));
}

// A piece that lies alone in memory, or one near the end of the bytes:
// through 64 bytes of our own, so that nothing past it is read or written.
VELTRIX_AVX2_TARGET void put_lone_piece_avx2(const unsigned char* piece, std::size_t size, const LineOrders& orders,
                                             bool add_break, ByteSink& out) {
  const int last = last_content_index(piece, size);
  const std::size_t written = line_size(size, last, add_break);
  unsigned char bytes[64] = {};
  unsigned char line[64];
  std::memcpy(bytes, piece, size);
  put_line_avx2(bytes, last, orders, line);
  out.write(line, written);
}

// The line breaks among the first kLinePiece bytes at `at`, a bit each.
VELTRIX_AVX2_TARGET inline std::uint64_t line_breaks_avx2(const unsigned char* at, __m256i breaks) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
  return (static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, breaks))) |
          (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, breaks)))} << 32)) &
         ((std::uint64_t{1} << kLinePiece) - 1);
}

// Every whole piece from `from` on, straight into the sink's buffer while
// 64 bytes fit there and 64 can be read: the first line break among the
// first kLinePiece bytes found by a compare. Returns where it stopped: the
// pieces from there on go to put_lone_piece_avx2.
VELTRIX_AVX2_TARGET const unsigned char* put_pieces_avx2(const unsigned char* from, const unsigned char* end,
                                                         const LineOrders& orders, bool add_break, ByteSink& out) {
  const unsigned char* p = from;
  while (end - p >= 64) {
    unsigned char* to = out.reserve(64);
    if (to == nullptr) break;
    const unsigned char* const room_end = to + out.room();
    const __m256i breaks = _mm256_set1_epi8('\n');
    while (end - p >= 64 && room_end - to >= 64) {
      // Body lines, while they come, as in the AVX-512 form.
      while (end - p >= 64 && room_end - to >= 64 && line_breaks_avx2(p, breaks) == kBodyLineBreak) {
        _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchDistance, _MM_HINT_T0);
        put_line_avx2(p, kBodyLine - 1, orders, to);
        to += kBodyLine + 1;
        p += kBodyLine + 1;
      }
      if (end - p < 64 || room_end - to < 64) break;
      _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchDistance, _MM_HINT_T0);
      const std::uint64_t found = line_breaks_avx2(p, breaks);
      std::size_t size = kLinePiece;
      int last = static_cast<int>(size) - 1;
      if (found != 0) {
        size = static_cast<std::size_t>(__builtin_ctzll(found)) + 1;
        last = static_cast<int>(size) - 2;
      }
      put_line_avx2(p, last, orders, to);
      to += line_size(size, last, add_break);
      p += size;
    }
    out.commit(to);
  }
  return p;
}
}  // namespace
#endif

LineTransposer::LineTransposer(Direction direction, int width, LoopForm form)
    : add_break_(direction == Direction::kTranspose),
      level_(VELTRIX_WIDE_VECTORS ? loop_form_in_use(form) : LoopForm::kPortable),
      orders_(orders_for(direction, width)),
      body_line_(body_line_shift_for(direction, width, level_)) {}

// Writes the piece's line to `to`, which has room for it, and returns its
// end: the characters in their new order, and a line break where the piece
// has none when transposing.
unsigned char* LineTransposer::put_line(const unsigned char* piece, std::size_t size, unsigned char* to) const {
  const int last = last_content_index(piece, size);
  const std::size_t written = line_size(size, last, add_break_);
  orders_.gather(piece, last, to);
  if (written > static_cast<std::size_t>(last) + 1) to[last + 1] = '\n';
  return to + written;
}

// Gathers the piece straight into the sink's buffer where it fits.
bool LineTransposer::put_piece(const unsigned char* piece, std::size_t size, ByteSink& out) const {
  unsigned char line[kLongestLine];
  unsigned char* to = out.reserve(kLongestLine);
  if (to) out.commit(put_line(piece, size, to));
  else out.write(line, static_cast<std::size_t>(put_line(piece, size, line) - line));  // a sink too small for a line
  return true;
}

// Every whole piece from `from` on while 64 bytes can be read there, into
// the sink's buffer while 64 bytes fit: its line break found a word at a
// time, and a body line shifted into its order where the bytes around it
// can be read. Returns where it stopped; the pieces from there on go to
// put_piece.
const unsigned char* LineTransposer::put_pieces(const unsigned char* from, const unsigned char* end,
                                                ByteSink& out) const {
  constexpr std::size_t kRoom = 64;  // a longest line, or a body line's eight words
  std::size_t (*const piece_size)(const unsigned char*) =
#if VELTRIX_WIDE_VECTORS
      level_ == LoopForm::kSse2 ? piece_size_at_sse2 :
#endif
                                piece_size_at;
  const unsigned char* p = from;
  while (end - p >= 64) {
    unsigned char* to = out.reserve(kRoom);
    if (to == nullptr) break;
    const unsigned char* const room_end = to + out.room();
    while (end - p >= 64 && static_cast<std::size_t>(room_end - to) >= kRoom) {
      const std::size_t size = piece_size(p);
      if (size == kBodyLine + 1 && p - from >= kShiftsReadBefore && end - p >= kShiftsReadFrom) body_line_(p, to);
      else put_line(p, size, to);
      to += line_size(size, last_content_index(p, size), add_break_);
      p += size;
    }
    out.commit(to);
  }
  return p;
}

void LineTransposer::feed(const unsigned char* data, std::size_t size, ByteSink& out) {
#if VELTRIX_WIDE_VECTORS
  if (level_ == LoopForm::kAvx2) {
    pieces_.feed(
        data, size,
        [&](const unsigned char* piece, std::size_t n) {
          put_lone_piece_avx2(piece, n, orders_, add_break_, out);
          return true;
        },
        [&](const unsigned char* from, const unsigned char* end) {
          return put_pieces_avx2(from, end, orders_, add_break_, out);
        });
    return;
  }
  if (level_ == LoopForm::kAvx512) {
    pieces_.feed(
        data, size,
        [&](const unsigned char* piece, std::size_t n) {
          put_lone_piece_wide(piece, n, orders_, add_break_, out);
          return true;
        },
        [&](const unsigned char* from, const unsigned char* end) {
          return put_pieces_wide(from, end, orders_, add_break_, out);
        });
    return;
  }
#endif
  pieces_.feed(
      data, size, [&](const unsigned char* piece, std::size_t n) { return put_piece(piece, n, out); },
      [&](const unsigned char* from, const unsigned char* end) { return put_pieces(from, end, out); });
}

void LineTransposer::finish(ByteSink& out) {
#if VELTRIX_WIDE_VECTORS
  if (level_ == LoopForm::kAvx2) {
    pieces_.finish([&](const unsigned char* piece, std::size_t n) {
      put_lone_piece_avx2(piece, n, orders_, add_break_, out);
      return true;
    });
    return;
  }
  if (level_ == LoopForm::kAvx512) {
    pieces_.finish([&](const unsigned char* piece, std::size_t n) {
      put_lone_piece_wide(piece, n, orders_, add_break_, out);
      return true;
    });
    return;
  }
#endif
  pieces_.finish([&](const unsigned char* piece, std::size_t n) { return put_piece(piece, n, out); });
}

int step_width(const PassKey& key) {
  const int digit = key.digit(3);
  return digit % 2 == 0 ? digit : digit - 1;
}

void transpose_line(unsigned char* line, int last, int width) { exchange_forward(line, last, width); }

void restore_line(unsigned char* line, int last, int width) { exchange_backward(line, last, width); }

void transpose_lines(ByteSource& in, ByteSink& out, int width, LoopForm form) {
  LineTransposer transposer(LineTransposer::Direction::kTranspose, width, form);
  run_stage(transposer, in, out);
}

void restore_lines(ByteSource& in, ByteSink& out, int width, LoopForm form) {
  LineTransposer restorer(LineTransposer::Direction::kRestore, width, form);
  run_stage(restorer, in, out);
}

}  // namespace veltrix
