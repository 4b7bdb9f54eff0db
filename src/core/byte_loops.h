// The byte loops every run spends its time in: dropping bytes while
// copying (reading a text file, joining lines), turning line breaks into
// CR LF (writing a text file) and finding escape characters (decoding).
//
// Each comes in a portable form and, on processors with 16-byte vectors
// (every x86-64), an SSE2 form; the copies also in an AVX2 form, and
// turning line breaks into CR LF in an AVX-512 one. All give the same
// bytes. The caller chooses at run time, so the tests run every
// form on any machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <veltrix/veltrix.h>

namespace veltrix {

// Which form of its hot loops a stage runs, by vector level: a cap on the
// level, never a promise. A stage runs its form for the highest level that
// is at most the cap, that this processor and system support and that it
// has a form for (dropping bytes while copying stops at AVX2, finding
// escapes at SSE2; the substitution and the line transposition have AVX2
// and AVX-512 forms); so any level can be asked for on any processor, and
// the portable form is always the floor.
using LoopForm = VectorLevel;

inline constexpr LoopForm kLoopFormsInOrder[] = {LoopForm::kPortable, LoopForm::kSse2, LoopForm::kAvx2,
                                                 LoopForm::kAvx512};

// No cap: the best this processor has. The form a run uses unless told
// otherwise.
inline constexpr LoopForm kFastestLoops = LoopForm::kAvx512;

// The best level this processor and system support, asked of the
// processor once (cpuid, and xgetbv for the registers the system saves).
LoopForm best_loop_form();

// What a stage capped at `cap` may run: the lower of the cap and the best
// this processor has.
inline LoopForm loop_form_in_use(LoopForm cap) {
  const LoopForm best = best_loop_form();
  return static_cast<int>(cap) < static_cast<int>(best) ? cap : best;
}

// Whether `cap` lets a form of `level` run on this processor.
inline bool runs_at(LoopForm cap, LoopForm level) {
  return static_cast<int>(loop_form_in_use(cap)) >= static_cast<int>(level);
}

#if defined(__SSE2__)
inline constexpr bool kHasVectorLoops = true;
#else
inline constexpr bool kHasVectorLoops = false;
#endif

// 32-byte vectors (AVX2), which the substitution and the line
// transposition use in their AVX2 forms. Functions written for them carry
// VELTRIX_AVX2_TARGET. 64-byte vectors with byte permutes (AVX-512 BW,
// VBMI and VBMI2) serve their AVX-512 forms, marked
// VELTRIX_WIDE_VECTOR_TARGET. Elsewhere only the portable forms are built.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELTRIX_WIDE_VECTORS 1
#define VELTRIX_AVX2_TARGET __attribute__((target("avx2,popcnt")))
#define VELTRIX_WIDE_VECTOR_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2")))
#else
#define VELTRIX_WIDE_VECTORS 0
#endif

// The portable forms work eight bytes at a time in a plain 64-bit word.

// Eight bytes as one word, the first byte lowest, whatever the byte order:
// one load, and a swap where the order is big.
inline std::uint64_t load_word(const unsigned char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// Stores a word as load_word reads it.
inline void store_word(unsigned char* bytes, std::uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  std::memcpy(bytes, &word, sizeof word);
}

// The byte `byte` in every place of a word.
constexpr std::uint64_t spread_byte(unsigned char byte) { return 0x0101010101010101ull * byte; }

// 0x80 in every byte of `word` equal to the byte `spread` holds throughout,
// 0 in every other: a byte equal to it is 0 after the exclusive or, and
// only such a byte keeps its top bit clear in (x & 0x7F) + 0x7F or x (no
// carry crosses a byte), so no other byte is ever marked.
constexpr std::uint64_t marks_equal(std::uint64_t word, std::uint64_t spread) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t x = word ^ spread;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// 0 where no byte of `word` is 0; otherwise 0x80 in its first byte that is
// 0, and perhaps in later ones (a borrow runs up from it), never in an
// earlier one: enough to find the first, in fewer steps than marks_equal.
constexpr std::uint64_t marks_first_zero(std::uint64_t word) {
  return (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
}

// The place (0 to 7) of the first byte marked in `marks`, which is not 0.
inline unsigned first_marked(std::uint64_t marks) {
#if defined(__GNUC__) || defined(__clang__)
  return static_cast<unsigned>(__builtin_ctzll(marks)) / 8;
#else
  unsigned k = 0;
  while ((marks & 0xFF) == 0) marks >>= 8, ++k;
  return k;
#endif
}

// Copies `size` bytes from `in` to `out` without any byte `drop`, and stops
// before the first byte `stop` (pass `drop` again for none). Returns the
// number of bytes written; *stopped tells whether a `stop` byte was met.
// `out` has room for `size` bytes and does not overlap `in`.
std::size_t copy_dropping(const unsigned char* in, std::size_t size, unsigned char* out, unsigned char drop,
                          unsigned char stop, bool* stopped, LoopForm form = kFastestLoops);

// Copies `size` bytes to `out` with every line break turned into CR LF.
// Returns the number of bytes written; `out` has room for 2 * size + 64.
std::size_t expand_line_breaks(const unsigned char* in, std::size_t size, unsigned char* out,
                               LoopForm form = kFastestLoops);

// One bit for each of the 64 bytes at `bytes` that equals `byte`, the
// first byte in the lowest bit.
std::uint64_t bits_equal_to(const unsigned char* bytes, unsigned char byte, LoopForm form = kFastestLoops);

}  // namespace veltrix
