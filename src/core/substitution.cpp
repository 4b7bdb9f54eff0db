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
constexpr auto kAfterAnEscape = table_of<128>(+[](std::size_t c) { return outside_range(byte(c)) ? byte(c) : byte(0x80); });

void put_coded(ByteSink& out, const Code& coded) {
  for (int i = 0; i < coded.size; ++i) out.put(coded.bytes[i]);
}

// Both bytes of a code are stored whatever its size; the second is
// overwritten by the next code when the size is 1.
inline unsigned char* store_coded(unsigned char* to, const Code& coded) {
  std::memcpy(to, coded.bytes, 2);
  return to + coded.size;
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
unsigned char* decode_block(const Code* codes, const unsigned char* block, std::uint64_t followers,
                            unsigned char* to) {
  for (int i = 0; i < 64; ++i, followers >>= 1)
    to = store_coded(to, codes[static_cast<std::size_t>(((followers & 1) << 8) | block[i])]);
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
  for (int j = 0; j < 64; ++j) indices[static_cast<std::size_t>(j)] = static_cast<unsigned char>((j % 2) * 64 + from + j / 2);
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
  const std::uint64_t two_bytes = _mm512_cmpeq_epi8_mask(pairs, _mm512_set1_epi8(static_cast<char>(kEscape))) & kEvenBits;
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

// Whether `form` runs the wide vector form on this processor.
bool runs_wide(LoopForm form) { return VELTRIX_WIDE_VECTORS && form == LoopForm::kVector && has_wide_vectors(); }

}  // namespace

KeySlots key_slots(const PassKey& key) {
  const int line_break = key.digits[1];
  const int tab = key.digits[2] == key.digits[1] ? key.digits[2] + 1 : key.digits[2];
  return {tab, line_break};
}

// Every alphabet character through the working alphabet, and the six
// characters with slots as an escape character and their slot's code. Every
// character they name lies below 0x80.
Encoder::Encoder(const Alphabet& alphabet, const PassKey& key, LoopForm form)
    : codes_(kEachBehindAnEscape), first_bytes_(kEscapesOnly), second_bytes_(kEachItself), wide_(runs_wide(form)) {
  auto code = [&](unsigned char plain, Code coded) {
    codes_[plain] = coded;
    first_bytes_[plain] = coded.bytes[0];
    second_bytes_[plain] = coded.size == 2 ? coded.bytes[1] : 0;
  };
  for (std::size_t p = 0; p < alphabet.size(); ++p) code(base_char(static_cast<int>(p)), Code{1, {alphabet[p], 0}});
  const KeySlots slots = key_slots(key);
  const std::pair<unsigned char, int> slotted[] = {{'\t', slots.tab},     {'\n', slots.line_break},
                                                   {' ', kSpaceSlot},     {'.', kFullStopSlot},
                                                   {'/', kSlashSlot},     {'\\', kBackslashSlot}};
  for (auto [plain, slot] : slotted) code(plain, Code{2, {kEscape, alphabet[static_cast<std::size_t>(slot)]}});
}

void Encoder::feed(const unsigned char* data, std::size_t size, ByteSink& out) {
  while (size > 0) {
#if VELTRIX_WIDE_VECTORS
    // Room for a whole block of 64 codes keeps the wide form at work up to
    // the end of the sink's buffer.
    unsigned char* wide_to = wide_ && size >= 64 ? out.reserve(kWideEncodeRoom) : nullptr;
    if (wide_to) {
      const std::size_t blocks = std::min(size, out.room() / 2) / 64;
      const BlocksDone done = encode_blocks_wide(data, blocks, wide_to, first_bytes_, second_bytes_);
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
    for (const unsigned char* const end = data + chunk; data != end; ++data) to = store_coded(to, codes_[*data]);
    out.commit(to);
    size -= chunk;
  }
}

// What a byte gives, by whether it follows an escape: after one, its escape
// code; otherwise nothing for the escape character itself (its pair is
// written with the next byte) and the plain character for any other byte.
Decoder::Decoder(const Alphabet& alphabet, const PassKey& key, LoopForm form)
    : codes_(kDecoderStart), plain_bytes_(kNowhereOnly), escaped_bytes_(kAfterAnEscape), form_(form),
      wide_(runs_wide(form)) {
  for (std::size_t p = 0; p < alphabet.size(); ++p) {
    codes_[alphabet[p]] = Code{1, {base_char(static_cast<int>(p)), 0}};
    plain_bytes_[alphabet[p]] = base_char(static_cast<int>(p));
  }
  const KeySlots slots = key_slots(key);
  // Lowest priority first, so the earlier rules win where codes coincide.
  const std::pair<int, unsigned char> by_priority[] = {
      {kBackslashSlot, '\\'}, {kSlashSlot, '/'},        {kFullStopSlot, '.'},
      {kSpaceSlot, ' '},      {slots.line_break, '\n'}, {slots.tab, '\t'}};
  for (auto [slot, plain] : by_priority) {
    const unsigned char code = alphabet[static_cast<std::size_t>(slot)];
    codes_[256 + code] = Code{1, {plain, 0}};
    escaped_bytes_[code] = plain;
  }
  // Its pair is written with the next byte. (The wide form takes the escape
  // characters out by themselves.)
  codes_[kEscape] = Code{0, {0, 0}};
}

void Decoder::feed(const unsigned char* data, std::size_t size, ByteSink& out) {
  while (size > 0) {
#if VELTRIX_WIDE_VECTORS
    // A block gives at most 64 bytes in the wide form, which leaves a block
    // that gives more to the loop below.
    unsigned char* wide_to = wide_ && size >= 64 ? out.reserve(kWideDecodeRoom) : nullptr;
    if (wide_to) {
      const unsigned char* const end = data + std::min(size, out.room()) / 64 * 64;
      const BlocksDone done = decode_blocks_wide(data, end, wide_to, plain_bytes_, escaped_bytes_, &escaped_);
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
    const std::size_t chunk = std::min({size, out.room() / 2, wide_ ? std::size_t{64} : size});
    const unsigned char* const end = data + chunk;
    for (; end - data >= 64; data += 64) {
      const std::uint64_t followers = escape_followers(bits_equal_to(data, kEscape, form_), &escaped_);
      to = decode_block(codes_.data(), data, followers, to);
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
