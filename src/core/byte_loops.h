// The byte loops every run spends its time in: dropping bytes while
// copying (reading a text file, joining lines), turning line breaks into
// CR LF (writing a text file) and finding escape characters (decoding).
//
// Each comes in a portable form and, on processors with 16-byte vectors
// (every x86-64), an SSE2 form; the copies also in an AVX2 form. All give
// the same bytes. The caller chooses at run time, so the tests run every
// form on any machine.
#pragma once

#include <cstddef>
#include <cstdint>

#include <veltrix/veltrix.h>

namespace veltrix {

// Which form of its hot loops a stage runs, by vector level: a cap on the
// level, never a promise. A stage runs its form for the highest level that
// is at most the cap, that this processor and system support and that it
// has a form for (the copies here stop at AVX2, finding escapes at SSE2;
// the substitution and the line transposition have AVX2 and AVX-512
// forms); so any level can be asked for on any processor, and the portable
// form is always the floor.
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
