#include "stages/substitution.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "stages/wide.h"

#include "driver/workfiles.h"

namespace veltrix {

namespace {

constexpr bool outside_range(unsigned char c) {
  auto v = static_cast<signed char>(c);
  return v < 0x22 || v > 0x7D;
}

struct Slots {
  int tab, line_break;
};

Slots slots_of(const char* code) {
  return {static_cast<unsigned char>(code[2]), static_cast<unsigned char>(code[1])};
}

// What one plain byte becomes: one or two bytes.
struct alignas(4) Coded {
  unsigned char size;
  unsigned char bytes[2];
};

std::array<Coded, 256> encoding_table(const Alphabet& alpha, const char* code) {
  Slots slots = slots_of(code);
  auto escaped = [&](int slot) { return Coded{2, {kEscape, static_cast<unsigned char>(alpha[slot])}}; };
  std::array<Coded, 256> table{};
  for (int c = 0; c < 256; ++c) {
    auto ch = static_cast<unsigned char>(c);
    if (outside_range(ch)) {
      if (ch == '\t') table[c] = escaped(slots.tab);
      else if (ch == '\n') table[c] = escaped(slots.line_break);
      else if (ch == ' ') table[c] = escaped(kSpaceSlot);
      else table[c] = Coded{2, {kEscape, ch}};
    } else if (ch == '.') {
      table[c] = escaped(kFullStopSlot);
    } else if (ch == '/') {
      table[c] = escaped(kSlashSlot);
    } else if (ch == '\\') {
      table[c] = escaped(kBackslashSlot);
    } else {
      table[c] = Coded{1, {static_cast<unsigned char>(alpha[base_position(ch)]), 0}};
    }
  }
  return table;
}

// What follows an escape: the six slot codes give their plain characters,
// a byte outside the alphabet range stands for itself, and any other
// alphabet character is kept with its '!'.
std::array<Coded, 256> escape_table(const Alphabet& alpha, const char* code) {
  Slots slots = slots_of(code);
  std::array<Coded, 256> table{};
  for (int v = 0; v < 256; ++v) {
    auto ch = static_cast<unsigned char>(v);
    table[v] = outside_range(ch) ? Coded{1, {ch, 0}} : Coded{2, {kEscape, ch}};
  }
  // Lowest priority first, so the earlier rules win where codes coincide.
  const std::pair<int, unsigned char> by_priority[] = {
      {kBackslashSlot, '\\'}, {kSlashSlot, '/'},        {kFullStopSlot, '.'},
      {kSpaceSlot, ' '},      {slots.line_break, '\n'}, {slots.tab, '\t'}};
  for (auto [slot, plain] : by_priority)
    table[static_cast<unsigned char>(alpha[slot])] = Coded{1, {plain, 0}};
  return table;
}

// A character outside the working alphabet is found nowhere in it, and the
// position one past its end decodes to '~'.
std::array<unsigned char, 256> plain_table(const Alphabet& alpha) {
  std::array<unsigned char, 256> table;
  table.fill(static_cast<unsigned char>(base_char(kAlphabetSize)));
  for (int p = kAlphabetSize - 1; p >= 0; --p)
    table[static_cast<unsigned char>(alpha[p])] = static_cast<unsigned char>(base_char(p));
  return table;
}

void put_coded(ByteSink& out, const Coded& coded) {
  for (int i = 0; i < coded.size; ++i) out.put(coded.bytes[i]);
}

// Both bytes of a code are stored whatever its size; the second is
// overwritten by the next code when the size is 1.
inline unsigned char* store_coded(unsigned char* to, const Coded& coded) {
  std::memcpy(to, coded.bytes, 2);
  return to + coded.size;
}

// The bits of the 64 bytes at `bytes` that are escape characters.
std::uint64_t escape_bits(const unsigned char* bytes) {
#if defined(__SSE2__)
  const __m128i escape = _mm_set1_epi8(static_cast<char>(kEscape));
  std::uint64_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
    bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, escape))))
            << (16 * k);
  }
  return bits;
#else
  std::uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) bits |= static_cast<std::uint64_t>(bytes[i] == kEscape) << i;
  return bits;
#endif
}

// Which of the 64 bytes at `bytes` follow an escape character, one bit
// each; *escaped carries whether the first one does and comes back telling
// whether the byte after them does. In a run of escape characters every
// other one opens a pair, counted from the run's first byte that does not
// itself follow an escape: subtracting the run's openers from the odd bits
// flips the parity of runs that start on an odd byte.
std::uint64_t escape_followers(const unsigned char* bytes, bool* escaped) {
  constexpr std::uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAull;
  const std::uint64_t escapes = escape_bits(bytes);
  const std::uint64_t carried = *escaped ? 1 : 0;
  const std::uint64_t openers_maybe = escapes & ~carried;
  const std::uint64_t codes = (((openers_maybe << 1) | kOddBits) - openers_maybe) ^ kOddBits;
  const std::uint64_t followers = codes ^ (escapes | carried);
  *escaped = ((codes & escapes) >> 63) != 0;
  return followers;
}

#if defined(VELTRIX_WIDE)
// The encoding table split for byte lookups: the last byte of each code,
// and whether an escape character goes in front of it.
struct WideEncoding {
  unsigned char last[256], escaped[256];
  WideEncoding() = default;
  explicit WideEncoding(const std::array<Coded, 256>& table) {
    for (int c = 0; c < 256; ++c) {
      last[c] = table[c].bytes[table[c].size - 1];
      escaped[c] = table[c].size == 2 ? 0xFF : 0;
    }
  }
};

// Encodes 32 bytes at a time, leaving fewer than 32 to the caller; `to`
// has room for two bytes per input byte.
VELTRIX_WIDE_TARGET void encode_wide(const WideEncoding& table, const unsigned char*& from_ref,
                                     const unsigned char* end, unsigned char*& to_ref) {
  const unsigned char* from = from_ref;  // kept in registers
  unsigned char* to = to_ref;
  __m512i last[4], escaped[4];
  load_table(table.last, last);
  load_table(table.escaped, escaped);
  for (; end - from >= 32; from += 32) {
    const __m512i v = _mm512_maskz_loadu_epi8(0xFFFFFFFFull, from);
    const auto marked = static_cast<std::uint32_t>(_mm512_movepi8_mask(look_up(escaped, v)));
    to += insert_before_marked(look_up(last, v), marked, kEscape, to);
  }
  from_ref = from;
  to_ref = to;
}

// The decoding tables for byte lookups: the plain character of a byte not
// after an escape, the one-byte result of a byte after one, and which
// bytes after an escape give two bytes (an alphabet character that is no
// code keeps its '!').
struct WideDecoding {
  unsigned char plain[256], escaped[256], twofold[256];
  WideDecoding() = default;
  WideDecoding(const std::array<Coded, 512>& by_byte, const std::array<Coded, 256>& escapes) {
    for (int c = 0; c < 256; ++c) {
      plain[c] = by_byte[c].bytes[0];
      escaped[c] = escapes[c].bytes[0];
      twofold[c] = escapes[c].size == 2 ? 0xFF : 0;
    }
  }
};

// Decodes 64 bytes at a time while no two-byte result comes up, leaving
// the rest to the caller; `to` has room for two bytes per input byte.
VELTRIX_WIDE_TARGET void decode_wide(const WideDecoding& table, const std::array<Coded, 512>& by_byte,
                                     const unsigned char*& from_ref, const unsigned char* end,
                                     unsigned char*& to_ref, bool* escaped_ref) {
  const unsigned char* from = from_ref;  // kept in registers
  unsigned char* to = to_ref;
  bool carry = *escaped_ref;
  __m512i plain[4], after[4], twofold[4];
  load_table(table.plain, plain);
  load_table(table.escaped, after);
  load_table(table.twofold, twofold);
  const __m512i escape = _mm512_set1_epi8(static_cast<char>(kEscape));
  for (; end - from >= 64; from += 64) {
    const __m512i v = _mm512_loadu_si512(from);
    const std::uint64_t followers = escape_followers(from, &carry);
    if (followers & _mm512_movepi8_mask(look_up(twofold, v))) {
      // Rare: an escape pair that stays as it is. This block byte by byte.
      std::uint64_t f = followers;
      for (int i = 0; i < 64; ++i, f >>= 1) to = store_coded(to, by_byte[((f & 1) << 8) | from[i]]);
      continue;
    }
    const std::uint64_t openers = _mm512_cmpeq_epi8_mask(v, escape) & ~followers;
    const __m512i decoded = _mm512_mask_blend_epi8(followers, look_up(plain, v), look_up(after, v));
    _mm512_storeu_si512(to, _mm512_maskz_compress_epi8(~openers, decoded));
    to += __builtin_popcountll(~openers);
  }
  from_ref = from;
  to_ref = to;
  *escaped_ref = carry;
}
#endif

}  // namespace

bool raise_digit2(char* code) {
  if (code[1] != code[2]) return false;
  code[2] = static_cast<char>(code[2] + 1);
  return true;
}

void encode_stream(ByteSource& in, ByteSink& out, const Alphabet& alpha, const char* code) {
  const auto table = encoding_table(alpha, code);
#if defined(VELTRIX_WIDE)
  const bool wide = wide_vectors();
  WideEncoding wide_table;
  if (wide) wide_table = WideEncoding(table);
#endif
  for (std::size_t n; (n = in.next_block()) != 0;) {
    const unsigned char* from = in.data();
    unsigned char* to = out.reserve(2);
    if (!to) {  // a sink too small for a whole code
      put_coded(out, table[*from]);
      in.consume(1);
      continue;
    }
    // Every byte gives at most two.
    std::size_t chunk = std::min(n, out.room() / 2);
    const unsigned char* const end = from + chunk;
#if defined(VELTRIX_WIDE)
    if (wide) encode_wide(wide_table, from, end, to);
#endif
    for (; from != end; ++from) to = store_coded(to, table[*from]);
    out.commit(to);
    in.consume(chunk);
  }
}

void decode_stream(ByteSource& in, ByteSink& out, const Alphabet& alpha, const char* code) {
  const auto escapes = escape_table(alpha, code);
  const auto plain = plain_table(alpha);
  // What a byte gives, by whether it follows an escape: after one, its
  // escape code; otherwise nothing for the escape character itself (its
  // pair is written with the next byte) and the plain character for any
  // other byte.
  std::array<Coded, 512> by_byte;
  for (int c = 0; c < 256; ++c) {
    by_byte[c] = c == kEscape ? Coded{0, {0, 0}} : Coded{1, {plain[c], 0}};
    by_byte[256 + c] = escapes[c];
  }
#if defined(VELTRIX_WIDE)
  const bool wide = wide_vectors();
  WideDecoding wide_table;
  if (wide) wide_table = WideDecoding(by_byte, escapes);
#endif
  bool escaped = false;  // the next byte follows an escape character
  for (std::size_t n; (n = in.next_block()) != 0;) {
    const unsigned char* from = in.data();
    unsigned char* to = out.reserve(2);
    if (!to) {  // a sink too small for a whole code
      const Coded& coded = by_byte[(escaped ? 256 : 0) + *from];
      escaped = !escaped && *from == kEscape;
      put_coded(out, coded);
      in.consume(1);
      continue;
    }
    // A byte gives at most two.
    const std::size_t chunk = std::min(n, out.room() / 2);
    const unsigned char* const end = from + chunk;
#if defined(VELTRIX_WIDE)
    if (wide) decode_wide(wide_table, by_byte, from, end, to, &escaped);
#endif
    for (; end - from >= 64; from += 64) {
      std::uint64_t followers = escape_followers(from, &escaped);
      for (int i = 0; i < 64; ++i, followers >>= 1) to = store_coded(to, by_byte[((followers & 1) << 8) | from[i]]);
    }
    for (; from != end; ++from) {
      to = store_coded(to, by_byte[(escaped ? 256 : 0) + *from]);
      escaped = !escaped && *from == kEscape;
    }
    out.commit(to);
    in.consume(chunk);
  }
  if (escaped) out.put(kEscape);  // a lone '!' at the very end stays itself
}

void Encode(char* code, const char* file, short* flag) {
  if (raise_digit2(code)) *flag = 1;
  run_stage({.in = file,
             .out = "ps1.scr",
             .no_input = "\n\nERROR - Cannot open input file.\n\n",
             .no_output = "\n\nERROR - Cannot open encoding file.\n\n",
             .cleanup = std::nullopt,
             .delete_input = false},  // the work file stays for the driver
            [code](ByteSource& in, ByteSink& out) { encode_stream(in, out, list, code); });
}

void Decode(char* code, const char* file) {
  raise_digit2(code);
  run_stage({.in = "ps2.usr",
             .out = file,
             .no_input = "\n\nERROR - Cannot open input file.\n\n",
             .no_output = "\n\nERROR - Cannot open output file.\n\n",
             .cleanup = DeletionSet::kUnscrambleTemporaries},
            [code](ByteSource& in, ByteSink& out) { decode_stream(in, out, list, code); });
}

}  // namespace veltrix
