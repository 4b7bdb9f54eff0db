#include "core/substitution.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#if VELTRIX_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace veltrix {

namespace {

// Taken as a signed byte, as the format has always taken it: every byte from
// 0x80 up is negative and so lies outside the alphabet's range.
constexpr bool outside_range(unsigned char c) {
  const auto v = static_cast<signed char>(c);
  return v < 0x22 || v > 0x7D;
}

// The tables every pass's coder and decoder start from: what a byte gives
// before the working alphabet and the slots go in.
template <std::size_t N, typename Entry>
constexpr std::array<Entry, N> table_of(Entry (*entry)(std::size_t)) {
  std::array<Entry, N> table{};
  for (std::size_t c = 0; c < N; ++c) table[c] = entry(c);
  return table;
}
constexpr unsigned char byte(std::size_t c) { return static_cast<unsigned char>(c); }
// Every byte as itself behind an escape character, by byte and split in two.
constexpr auto kEachBehindAnEscape = table_of<256>(+[](std::size_t c) { return Code{2, {kEscape, byte(c)}}; });
constexpr auto kEscapesOnly = table_of<128>(+[](std::size_t) { return kEscape; });
constexpr auto kEachItself = table_of<128>(+[](std::size_t c) { return byte(c); });
// Decoding: a character outside the working alphabet is found nowhere in
// it, and the position one past its end decodes to '~'; after an escape, a
// byte outside the alphabet range stands for itself and any other is kept
// with its '!' (0x80 in the single bytes).
constexpr unsigned char kNowhere = base_char(kAlphabetSize);
constexpr auto kDecoderStart = table_of<512>(+[](std::size_t c) {
  if (c < 256) return Code{1, {kNowhere, 0}};
  return outside_range(byte(c - 256)) ? Code{1, {byte(c - 256), 0}} : Code{2, {kEscape, byte(c - 256)}};
});
constexpr auto kNowhereOnly = table_of<128>(+[](std::size_t) { return kNowhere; });
constexpr auto kAfterAnEscape =
    table_of<128>(+[](std::size_t c) { return outside_range(byte(c)) ? byte(c) : byte(0x80); });

void put_coded(ByteSink& out, const Code& coded) {
  for (int i = 0; i < coded.size; ++i) out.put(coded.bytes[i]);
}

// Both bytes of a code are stored whatever its size; the second is
// overwritten by the next code when the size is 1.
inline unsigned char* store_coded(unsigned char* to, const Code& coded) {
  std::memcpy(to, coded.bytes, 2);
  return to + coded.size;
}

// The codes of the eight bytes of `word`, the first byte lowest, taken
// from the word where a load of each would cost as much.
inline unsigned char* store_codes_of_word(const Code* codes, std::uint64_t word, unsigned char* to) {
  for (int k = 0; k < 8; ++k) to = store_coded(to, codes[(word >> (8 * k)) & 0xFF]);
  return to;
}

// Which of 64 bytes follow an escape character, one bit each, from the
// escape characters among them; *escaped carries whether the first one
// does and comes back telling whether the byte after them does. In a run of
// escape characters every other one opens a pair, counted from the run's
// first byte that does not itself follow an escape: subtracting the run's
// openers from the odd bits flips the parity of runs that start on an odd
// byte.
inline std::uint64_t escape_followers(std::uint64_t escapes, bool* escaped) {
  constexpr std::uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAull;
  const std::uint64_t carried = *escaped ? 1 : 0;
  const std::uint64_t openers_maybe = escapes & ~carried;
  const std::uint64_t codes = (((openers_maybe << 1) | kOddBits) - openers_maybe) ^ kOddBits;
  const std::uint64_t followers = codes ^ (escapes | carried);
  *escaped = ((codes & escapes) >> 63) != 0;
  return followers;
}

// The decoded 64 bytes at `block`, with `followers` telling which follow an
// escape character, through the Decoder's table of 512 codes.
unsigned char* decode_block(const Code* codes, const unsigned char* block, std::uint64_t followers, unsigned char* to) {
  for (int i = 0; i < 64; ++i, followers >>= 1)
    to = store_coded(to, codes[static_cast<std::size_t>(((followers & 1) << 8) | block[i])]);
  return to;
}

// Byte k 1 where bit k of the pattern is set, 0 elsewhere, for every
// pattern of eight bits.
constexpr auto kBytesOfBits = table_of<256>(+[](std::size_t bits) {
  std::uint64_t bytes = 0;
  for (int k = 0; k < 8; ++k) bytes |= static_cast<std::uint64_t>((bits >> k) & 1) << (8 * k);
  return bytes;
});

// Whether any of the 64 bytes at `block` is from 0x80 up.
bool any_from_0x80(const unsigned char* block) {
  std::uint64_t all = 0;
  for (int word = 0; word < 8; ++word) all |= load_word(block + 8 * word);
  return (all & 0x8080808080808080ull) != 0;
}

// The same as decode_block for 64 bytes all below 0x80, through a table of
// 256 codes: a byte by itself, then a byte that follows an escape character
// with its top bit set. A word of eight bytes gets the top bits of its
// followers at once, and no byte's index needs more than its own bits.
unsigned char* decode_low_block(const Code* low_codes, const unsigned char* block, std::uint64_t followers,
                                unsigned char* to) {
  for (int word = 0; word < 8; ++word, followers >>= 8) {
    const std::uint64_t marked = load_word(block + 8 * word) | kBytesOfBits[followers & 0xFF] << 7;
    to = store_codes_of_word(low_codes, marked, to);
  }
  return to;
}

// Where a run of 64-byte blocks got to: the input and the output.
struct BlocksDone {
  const unsigned char* data;
  unsigned char* to;
};

#if VELTRIX_WIDE_VECTORS
// The room the wide forms ask of a sink: what one block of 64 bytes may
// give.
constexpr std::size_t kWideEncodeRoom = 128;
constexpr std::size_t kWideDecodeRoom = 64;

// The wide forms keep every vector in a register: nothing in their loops
// calls out and no vector lives in memory but the tables, so none is ever
// spilled to the stack, which compilers for Windows do not align for
// 64-byte vectors.

// Indices into two 64-byte vectors side by side: position j takes byte
// j / 2 + `from` of the first where j is even, of the second where j is odd.
constexpr std::array<unsigned char, 64> interleaving(int from) {
  std::array<unsigned char, 64> indices{};
  for (int j = 0; j < 64; ++j)
    indices[static_cast<std::size_t>(j)] = static_cast<unsigned char>((j % 2) * 64 + from + j / 2);
  return indices;
}
constexpr std::array<unsigned char, 64> kCodes0To31 = interleaving(0);
constexpr std::array<unsigned char, 64> kCodes32To63 = interleaving(32);

// Stores the 32 codes whose first and second bytes `pairs` holds side by
// side, the second bytes of the one-byte codes squeezed out, and returns
// the end of what it stored. The vector is stored whole: the next store
// overwrites what lies beyond the codes.
VELTRIX_WIDE_VECTOR_TARGET inline unsigned char* store_codes_wide(__m512i pairs, unsigned char* to) {
  constexpr std::uint64_t kEvenBits = 0x5555555555555555ull;
  // A code has two bytes where its first is an escape character.
  const std::uint64_t two_bytes =
      _mm512_cmpeq_epi8_mask(pairs, _mm512_set1_epi8(static_cast<char>(kEscape))) & kEvenBits;
  const std::uint64_t kept = kEvenBits | (two_bytes << 1);
  _mm512_storeu_si512(to, _mm512_maskz_compress_epi8(kept, pairs));
  return to + _mm_popcnt_u64(kept);
}

// Codes `blocks` blocks of 64 bytes from `data` into `to`, which has room
// for 128 bytes a block: the first and the second bytes of the 64 codes
// looked up at once, then interleaved and stored 32 codes at a time.
VELTRIX_WIDE_VECTOR_TARGET BlocksDone encode_blocks_wide(const unsigned char* data, std::size_t blocks,
                                                         unsigned char* to, const HalfTable& first_bytes,
                                                         const HalfTable& second_bytes) {
  const __m512i first_low = _mm512_loadu_si512(first_bytes.data());
  const __m512i first_high = _mm512_loadu_si512(first_bytes.data() + 64);
  const __m512i second_low = _mm512_loadu_si512(second_bytes.data());
  const __m512i second_high = _mm512_loadu_si512(second_bytes.data() + 64);
  const __m512i escape = _mm512_set1_epi8(static_cast<char>(kEscape));
  const __m512i codes_0_to_31 = _mm512_loadu_si512(kCodes0To31.data());
  const __m512i codes_32_to_63 = _mm512_loadu_si512(kCodes32To63.data());
  for (; blocks > 0; --blocks, data += 64) {
    const __m512i bytes = _mm512_loadu_si512(data);
    // Table lookups go by the low seven bits; every byte from 0x80 up is
    // an escape character and itself.
    const __mmask64 from_0x80 = _mm512_movepi8_mask(bytes);
    const __m512i first =
        _mm512_mask_blend_epi8(from_0x80, _mm512_permutex2var_epi8(first_low, bytes, first_high), escape);
    const __m512i second =
        _mm512_mask_blend_epi8(from_0x80, _mm512_permutex2var_epi8(second_low, bytes, second_high), bytes);
    to = store_codes_wide(_mm512_permutex2var_epi8(first, codes_0_to_31, second), to);
    to = store_codes_wide(_mm512_permutex2var_epi8(first, codes_32_to_63, second), to);
  }
  return {data, to};
}

// Decodes blocks of 64 bytes from `data` into `to`, which has room for 64
// bytes a block, up to `end` or up to a block where an escape character
// keeps an alphabet character that is no code, which gives two bytes and is
// left to the caller's loop. *escaped is as escape_followers() has it,
// before the block stopped at. The plain characters and those after an
// escape are looked up at once, picked by which bytes follow an escape,
// and the escape characters that open a pair squeezed out.
VELTRIX_WIDE_VECTOR_TARGET BlocksDone decode_blocks_wide(const unsigned char* data, const unsigned char* end,
                                                         unsigned char* to, const HalfTable& plain_bytes,
                                                         const HalfTable& escaped_bytes, bool* escaped) {
  const __m512i plain_low = _mm512_loadu_si512(plain_bytes.data());
  const __m512i plain_high = _mm512_loadu_si512(plain_bytes.data() + 64);
  const __m512i escaped_low = _mm512_loadu_si512(escaped_bytes.data());
  const __m512i escaped_high = _mm512_loadu_si512(escaped_bytes.data() + 64);
  const __m512i escape = _mm512_set1_epi8(static_cast<char>(kEscape));
  const __m512i no_character = _mm512_set1_epi8(static_cast<char>(base_char(kAlphabetSize)));
  for (; end - data >= 64; data += 64) {
    const __m512i bytes = _mm512_loadu_si512(data);
    const std::uint64_t escapes = _mm512_cmpeq_epi8_mask(bytes, escape);
    bool escaped_after = *escaped;
    const std::uint64_t followers = escape_followers(escapes, &escaped_after);
    const __mmask64 from_0x80 = _mm512_movepi8_mask(bytes);
    const __m512i after_escape = _mm512_permutex2var_epi8(escaped_low, bytes, escaped_high);
    if ((_mm512_movepi8_mask(after_escape) & ~from_0x80 & followers) != 0) break;
    *escaped = escaped_after;
    const __m512i plain =
        _mm512_mask_blend_epi8(from_0x80, _mm512_permutex2var_epi8(plain_low, bytes, plain_high), no_character);
    const __m512i followed = _mm512_mask_blend_epi8(from_0x80, after_escape, bytes);
    const __m512i decoded = _mm512_mask_blend_epi8(followers, plain, followed);
    const std::uint64_t kept = ~(escapes & ~followers);
    _mm512_storeu_si512(to, _mm512_maskz_compress_epi8(kept, decoded));
    to += _mm_popcnt_u64(kept);
  }
  return {data, to};
}
#endif

// The rows of the characters with escape slots: tab and line break (row
// 0), space, '.' and '/' (row 2) and backslash (row 5).
constexpr std::size_t kSlotRows[] = {0, 2, 5};

#if VELTRIX_WIDE_VECTORS
// The AVX2 forms. As the AVX-512 ones, they keep every vector in a
// register or read it from the tables; none is an argument or a result of
// a call that is not inlined.

// Shuffles that put the codes of eight bytes in order, by which of them
// have two bytes: from 16 bytes holding the eight first bytes, then the
// eight second bytes, each first byte followed by its second where it has
// one. Past the codes, nothing (the next store overwrites it).
constexpr std::array<std::array<unsigned char, 16>, 256> codes_in_order() {
  std::array<std::array<unsigned char, 16>, 256> shuffles{};
  for (std::size_t two = 0; two < 256; ++two) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      shuffles[two][at++] = static_cast<unsigned char>(i);
      if ((two >> i) & 1) shuffles[two][at++] = static_cast<unsigned char>(8 + i);
    }
    for (; at < 16; ++at) shuffles[two][at] = 0x80;
  }
  return shuffles;
}
constexpr auto kCodesInOrder = codes_in_order();

// Shuffles that close up eight bytes, by which of them are kept: the
// indices of the kept ones in order, eight to a word. The words for the
// second eight bytes of a 16-byte half point 8 further on.
constexpr std::array<std::uint64_t, 256> kept_in_order(unsigned offset) {
  std::array<std::uint64_t, 256> shuffles{};
  for (std::size_t kept = 0; kept < 256; ++kept) {
    std::uint64_t word = 0;
    unsigned at = 0;
    for (unsigned i = 0; i < 8; ++i)
      if ((kept >> i) & 1) word |= static_cast<std::uint64_t>(i + offset) << (8 * at++);
    shuffles[kept] = word;
  }
  return shuffles;
}
constexpr auto kKeptInOrderLow = kept_in_order(0);
constexpr auto kKeptInOrderHigh = kept_in_order(8);

// The entries of the 32 bytes (each below 0x80 for a meaningful result)
// through a table in cascade form from row `First` on: the byte less 16 for
// every further row is negative, so that row gives 0, once the byte lies
// below the row's part. A byte below row `First` gets 0 from every row; the
// table is kept with its entries flipped by those rows' one value, which a
// caller flips back.
template <std::size_t First>
VELTRIX_AVX2_TARGET inline __m256i look_up_avx2(const CascadeTable& rows, __m256i bytes) {
  const __m256i sixteen = _mm256_set1_epi8(16);
  __m256i index = First == 0 ? bytes : _mm256_sub_epi8(bytes, _mm256_set1_epi8(static_cast<char>(16 * First)));
  __m256i found =
      _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(rows.data() + 32 * First)), index);
  for (std::size_t row = First + 1; row < 8; ++row) {
    index = _mm256_sub_epi8(index, sixteen);
    const __m256i part = _mm256_load_si256(reinterpret_cast<const __m256i*>(rows.data() + 32 * row));
    found = _mm256_xor_si256(found, _mm256_shuffle_epi8(part, index));
  }
  return found;
}

// The second bytes of the codes of 32 bytes: every byte is its own second
// byte but the six with slots, whose codes `slot_rows` holds as the
// exclusive or with the byte, in the rows of kSlotRows. (An alphabet
// character's second byte is never stored.)
VELTRIX_AVX2_TARGET inline __m256i second_bytes_avx2(const CascadeTable& slot_rows, __m256i bytes) {
  const __m256i row_of_byte = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
  __m256i flips = _mm256_setzero_si256();
  for (std::size_t row : kSlotRows) {
    const __m256i part = _mm256_load_si256(reinterpret_cast<const __m256i*>(slot_rows.data() + 32 * row));
    const __m256i in_row = _mm256_cmpeq_epi8(row_of_byte, _mm256_set1_epi8(static_cast<char>(row)));
    flips = _mm256_or_si256(flips, _mm256_and_si256(in_row, _mm256_shuffle_epi8(part, bytes)));
  }
  return _mm256_xor_si256(bytes, flips);
}

// One byte of all ones for each bit of `bits`, the first byte for the
// lowest bit.
VELTRIX_AVX2_TARGET inline __m256i bytes_of_bits(std::uint32_t bits) {
  const __m256i spread = _mm256_shuffle_epi8(
      _mm256_set1_epi32(static_cast<int>(bits)),
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i each = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, each), each);
}

VELTRIX_AVX2_TARGET inline std::uint32_t bits_of_bytes(__m256i bytes) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
}

// Stores the codes of eight bytes from `pairs` (their first bytes, then
// their second) in order, as kCodesInOrder has them, and returns their end.
VELTRIX_AVX2_TARGET inline unsigned char* store_eight_codes_avx2(__m128i pairs, std::uint32_t two, unsigned char* to) {
  const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kCodesInOrder[two].data()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(pairs, order));
  return to + 8 + _mm_popcnt_u32(two);
}

// Codes `blocks` blocks of 64 bytes from `data` into `to`, which has room
// for 128 bytes a block, 32 bytes at a time: the first and the second bytes
// of their codes looked up, then put in order eight codes at a time.
VELTRIX_AVX2_TARGET BlocksDone encode_blocks_avx2(const unsigned char* data, std::size_t blocks, unsigned char* to,
                                                  const CascadeTable& first_rows, const CascadeTable& slot_rows) {
  const __m256i escape = _mm256_set1_epi8(static_cast<char>(kEscape));
  for (std::size_t halves = 2 * blocks; halves > 0; --halves, data += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    // Every byte from 0x80 up is an escape character and itself.
    const __m256i from_0x80 = _mm256_cmpgt_epi8(_mm256_setzero_si256(), bytes);
    // Every byte below 0x20 codes behind an escape character: the first
    // bytes are kept flipped by it, from row 2 on.
    const __m256i first =
        _mm256_blendv_epi8(_mm256_xor_si256(look_up_avx2<2>(first_rows, bytes), escape), escape, from_0x80);
    const __m256i second = second_bytes_avx2(slot_rows, bytes);
    const std::uint32_t two = bits_of_bytes(_mm256_cmpeq_epi8(first, escape));
    // Bytes 0-7 and 16-23, then 8-15 and 24-31, each with its second bytes.
    const __m256i low = _mm256_unpacklo_epi64(first, second);
    const __m256i high = _mm256_unpackhi_epi64(first, second);
    to = store_eight_codes_avx2(_mm256_castsi256_si128(low), two & 0xFF, to);
    to = store_eight_codes_avx2(_mm256_castsi256_si128(high), (two >> 8) & 0xFF, to);
    to = store_eight_codes_avx2(_mm256_extracti128_si256(low, 1), (two >> 16) & 0xFF, to);
    to = store_eight_codes_avx2(_mm256_extracti128_si256(high, 1), two >> 24, to);
  }
  return {data, to};
}

// Stores the bytes of `decoded` that `kept` names, closed up, and returns
// their end; the stores go eight bytes at a time and overwrite what lies
// beyond.
VELTRIX_AVX2_TARGET inline unsigned char* store_kept_avx2(__m256i decoded, std::uint32_t kept, unsigned char* to) {
  auto group = [kept](int g) { return (kept >> (8 * g)) & 0xFF; };
  const __m256i order = _mm256_setr_epi64x(
      static_cast<long long>(kKeptInOrderLow[group(0)]), static_cast<long long>(kKeptInOrderHigh[group(1)]),
      static_cast<long long>(kKeptInOrderLow[group(2)]), static_cast<long long>(kKeptInOrderHigh[group(3)]));
  const __m256i closed = _mm256_shuffle_epi8(decoded, order);
  const __m128i low = _mm256_castsi256_si128(closed);
  const __m128i high = _mm256_extracti128_si256(closed, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), low);
  to += _mm_popcnt_u32(group(0));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_unpackhi_epi64(low, low));
  to += _mm_popcnt_u32(group(1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), high);
  to += _mm_popcnt_u32(group(2));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_unpackhi_epi64(high, high));
  return to + _mm_popcnt_u32(group(3));
}

// Decodes 32 bytes, `followers` telling which follow an escape character,
// as decode_blocks_wide does.
VELTRIX_AVX2_TARGET inline __m256i decode_half_avx2(__m256i bytes, __m256i after_escape, std::uint32_t followers,
                                                    const CascadeTable& plain_rows) {
  const __m256i from_0x80 = _mm256_cmpgt_epi8(_mm256_setzero_si256(), bytes);
  const __m256i no_character = _mm256_set1_epi8(static_cast<char>(base_char(kAlphabetSize)));
  // No byte below 0x20 is in the alphabet: the plain bytes are kept flipped
  // by the character that stands for none, from row 2 on.
  const __m256i plain =
      _mm256_blendv_epi8(_mm256_xor_si256(look_up_avx2<2>(plain_rows, bytes), no_character), no_character, from_0x80);
  const __m256i followed = _mm256_blendv_epi8(after_escape, bytes, from_0x80);
  return _mm256_blendv_epi8(plain, followed, bytes_of_bits(followers));
}

// Decodes blocks of 64 bytes, as decode_blocks_wide does, 32 bytes at a
// time.
VELTRIX_AVX2_TARGET BlocksDone decode_blocks_avx2(const unsigned char* data, const unsigned char* end,
                                                  unsigned char* to, const CascadeTable& plain_rows,
                                                  const CascadeTable& escaped_rows, bool* escaped) {
  const __m256i escape = _mm256_set1_epi8(static_cast<char>(kEscape));
  for (; end - data >= 64; data += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
    const std::uint64_t escapes = bits_of_bytes(_mm256_cmpeq_epi8(low, escape)) |
                                  (std::uint64_t{bits_of_bytes(_mm256_cmpeq_epi8(high, escape))} << 32);
    bool escaped_after = *escaped;
    const std::uint64_t followers = escape_followers(escapes, &escaped_after);
    const std::uint64_t from_0x80 = bits_of_bytes(low) | (std::uint64_t{bits_of_bytes(high)} << 32);
    const __m256i after_low = look_up_avx2<0>(escaped_rows, low);
    const __m256i after_high = look_up_avx2<0>(escaped_rows, high);
    const std::uint64_t kept_escape = bits_of_bytes(after_low) | (std::uint64_t{bits_of_bytes(after_high)} << 32);
    if ((kept_escape & ~from_0x80 & followers) != 0) break;
    *escaped = escaped_after;
    const std::uint64_t kept = ~(escapes & ~followers);
    to = store_kept_avx2(decode_half_avx2(low, after_low, static_cast<std::uint32_t>(followers), plain_rows),
                         static_cast<std::uint32_t>(kept), to);
    to = store_kept_avx2(decode_half_avx2(high, after_high, static_cast<std::uint32_t>(followers >> 32), plain_rows),
                         static_cast<std::uint32_t>(kept >> 32), to);
  }
  return {data, to};
}
#endif

// A table in the cascade form look_up_avx2<first_row> reads, its entries
// flipped by `flip`.
CascadeTable cascade_of(const HalfTable& table, std::size_t first_row = 0, unsigned char flip = 0) {
  CascadeTable rows{};
  for (std::size_t row = first_row; row < 8; ++row)
    for (std::size_t i = 0; i < 16; ++i) {
      const unsigned char entry = table[16 * row + i] ^ flip;
      const unsigned char below = row == first_row ? 0 : table[16 * (row - 1) + i] ^ flip;
      rows[32 * row + i] = rows[32 * row + 16 + i] = static_cast<unsigned char>(entry ^ below);
    }
  return rows;
}

// The second bytes of the codes with slots as second_bytes_avx2 reads
// them.
CascadeTable slot_rows_of(const HalfTable& second_bytes) {
  CascadeTable rows{};
  for (std::size_t row : kSlotRows)
    for (std::size_t i = 0; i < 16; ++i) {
      const std::size_t c = 16 * row + i;
      rows[32 * row + i] = rows[32 * row + 16 + i] = static_cast<unsigned char>(second_bytes[c] ^ c);
    }
  return rows;
}

// The form of the substitution that runs under `cap` on this processor.
LoopForm level_of(LoopForm cap) { return VELTRIX_WIDE_VECTORS ? loop_form_in_use(cap) : LoopForm::kPortable; }

}  // namespace

KeySlots key_slots(const PassKey& key) {
  const int line_break = key.digits[1];
  const int tab = key.digits[2] == key.digits[1] ? key.digits[2] + 1 : key.digits[2];
  return {tab, line_break};
}

// Every alphabet character through the working alphabet, and the six
// characters with slots as an escape character and their slot's code. Every
// character they name lies below 0x80.
Encoder::Encoder(const Alphabet& alphabet, const PassKey& key,  // NOLINT(cppcoreguidelines-pro-type-member-init)
                 LoopForm form)
    : codes_(kEachBehindAnEscape), first_bytes_(kEscapesOnly), second_bytes_(kEachItself), level_(level_of(form)) {
  auto code = [&](unsigned char plain, Code coded) {
    codes_[plain] = coded;
    first_bytes_[plain] = coded.bytes[0];
    second_bytes_[plain] = coded.size == 2 ? coded.bytes[1] : 0;
  };
  for (std::size_t p = 0; p < alphabet.size(); ++p) code(base_char(static_cast<int>(p)), Code{1, {alphabet[p], 0}});
  const KeySlots slots = key_slots(key);
  const std::pair<unsigned char, int> slotted[] = {{'\t', slots.tab}, {'\n', slots.line_break},
                                                   {' ', kSpaceSlot}, {'.', kFullStopSlot},
                                                   {'/', kSlashSlot}, {'\\', kBackslashSlot}};
  for (auto [plain, slot] : slotted) code(plain, Code{2, {kEscape, alphabet[static_cast<std::size_t>(slot)]}});
  if (level_ == LoopForm::kAvx2) {
    first_rows_ = cascade_of(first_bytes_, 2, kEscape);
    slot_rows_ = slot_rows_of(second_bytes_);
  }
}

void Encoder::feed(const unsigned char* data, std::size_t size, ByteSink& out) {
  while (size > 0) {
#if VELTRIX_WIDE_VECTORS
    // Room for a whole block of 64 codes keeps the wide form at work up to
    // the end of the sink's buffer.
    const bool vectors = level_ == LoopForm::kAvx2 || level_ == LoopForm::kAvx512;
    unsigned char* wide_to = vectors && size >= 64 ? out.reserve(kWideEncodeRoom) : nullptr;
    if (wide_to) {
      const std::size_t blocks = std::min(size, out.room() / 2) / 64;
      const BlocksDone done = level_ == LoopForm::kAvx512
                                  ? encode_blocks_wide(data, blocks, wide_to, first_bytes_, second_bytes_)
                                  : encode_blocks_avx2(data, blocks, wide_to, first_rows_, slot_rows_);
      out.commit(done.to);
      data = done.data;
      size -= blocks * 64;
      continue;
    }
#endif
    unsigned char* to = out.reserve(2);
    if (!to) {  // a sink too small for a whole code
      put_coded(out, codes_[*data]);
      ++data;
      --size;
      continue;
    }
    // Every byte gives at most two.
    const std::size_t chunk = std::min(size, out.room() / 2);
    const unsigned char* const end = data + chunk;
    for (; end - data >= 8; data += 8) to = store_codes_of_word(codes_.data(), load_word(data), to);
    for (; data != end; ++data) to = store_coded(to, codes_[*data]);
    out.commit(to);
    size -= chunk;
  }
}

// What a byte gives, by whether it follows an escape: after one, its escape
// code; otherwise nothing for the escape character itself (its pair is
// written with the next byte) and the plain character for any other byte.
Decoder::Decoder(const Alphabet& alphabet, const PassKey& key,  // NOLINT(cppcoreguidelines-pro-type-member-init)
                 LoopForm form)
    : codes_(kDecoderStart),
      plain_bytes_(kNowhereOnly),
      escaped_bytes_(kAfterAnEscape),
      form_(form),
      level_(level_of(form)) {
  for (std::size_t p = 0; p < alphabet.size(); ++p) {
    codes_[alphabet[p]] = Code{1, {base_char(static_cast<int>(p)), 0}};
    plain_bytes_[alphabet[p]] = base_char(static_cast<int>(p));
  }
  const KeySlots slots = key_slots(key);
  // Lowest priority first, so the earlier rules win where codes coincide.
  const std::pair<int, unsigned char> by_priority[] = {{kBackslashSlot, '\\'},   {kSlashSlot, '/'},
                                                       {kFullStopSlot, '.'},     {kSpaceSlot, ' '},
                                                       {slots.line_break, '\n'}, {slots.tab, '\t'}};
  for (auto [slot, plain] : by_priority) {
    const unsigned char code = alphabet[static_cast<std::size_t>(slot)];
    codes_[256 + code] = Code{1, {plain, 0}};
    escaped_bytes_[code] = plain;
  }
  // Its pair is written with the next byte. (The wide form takes the escape
  // characters out by themselves.)
  codes_[kEscape] = Code{0, {0, 0}};
  std::copy_n(codes_.begin(), 128, low_codes_.begin());
  std::copy_n(codes_.begin() + 256, 128, low_codes_.begin() + 128);
  if (level_ == LoopForm::kAvx2) {
    plain_rows_ = cascade_of(plain_bytes_, 2, base_char(kAlphabetSize));
    escaped_rows_ = cascade_of(escaped_bytes_);
  }
}

void Decoder::feed(const unsigned char* data, std::size_t size, ByteSink& out) {
  const bool vectors = level_ == LoopForm::kAvx2 || level_ == LoopForm::kAvx512;
  while (size > 0) {
#if VELTRIX_WIDE_VECTORS
    // A block gives at most 64 bytes in the wide form, which leaves a block
    // that gives more to the loop below.
    unsigned char* wide_to = vectors && size >= 64 ? out.reserve(kWideDecodeRoom) : nullptr;
    if (wide_to) {
      const unsigned char* const end = data + std::min(size, out.room()) / 64 * 64;
      const BlocksDone done = level_ == LoopForm::kAvx512
                                  ? decode_blocks_wide(data, end, wide_to, plain_bytes_, escaped_bytes_, &escaped_)
                                  : decode_blocks_avx2(data, end, wide_to, plain_rows_, escaped_rows_, &escaped_);
      out.commit(done.to);
      size -= static_cast<std::size_t>(done.data - data);
      data = done.data;
      if (data == end) continue;
    }
#endif
    unsigned char* to = out.reserve(2);
    if (!to) {  // a sink too small for a whole code
      const Code& coded = codes_[(escaped_ ? 256 : 0) + *data];
      escaped_ = !escaped_ && *data == kEscape;
      put_coded(out, coded);
      ++data;
      --size;
      continue;
    }
    // A byte gives at most two. The wide form takes over again after the
    // block it left.
    const std::size_t chunk = std::min({size, out.room() / 2, vectors ? std::size_t{64} : size});
    const unsigned char* const end = data + chunk;
    for (; end - data >= 64; data += 64) {
      const std::uint64_t followers = escape_followers(bits_equal_to(data, kEscape, form_), &escaped_);
      to = any_from_0x80(data) ? decode_block(codes_.data(), data, followers, to)
                               : decode_low_block(low_codes_.data(), data, followers, to);
    }
    for (; data != end; ++data) {
      to = store_coded(to, codes_[(escaped_ ? 256 : 0) + *data]);
      escaped_ = !escaped_ && *data == kEscape;
    }
    out.commit(to);
    size -= chunk;
  }
}

// A lone '!' at the very end stays itself.
void Decoder::finish(ByteSink& out) {
  if (escaped_) out.put(kEscape);
  escaped_ = false;
}

void encode(ByteSource& in, ByteSink& out, const Alphabet& alphabet, const PassKey& key, LoopForm form) {
  Encoder encoder(alphabet, key, form);
  run_stage(encoder, in, out);
}

void decode(ByteSource& in, ByteSink& out, const Alphabet& alphabet, const PassKey& key, LoopForm form) {
  Decoder decoder(alphabet, key, form);
  run_stage(decoder, in, out);
}

}  // namespace veltrix
