// The byte loops every run spends its time in: dropping bytes while
// copying (reading a text file, joining lines), turning line breaks into
// CR LF (writing a text file) and finding escape characters (decoding).
//
// Each comes in a portable form and, on processors with 16-byte vectors
// (every x86-64), a vector form; both give the same bytes. The caller
// chooses at run time, so the tests run both forms on any machine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltrix {

// Which form of its hot loops a stage runs. kVector is each loop's vector
// form where this processor has it (16-byte vectors for the byte loops
// here, 64-byte ones for the line transposition, below) and the portable
// form elsewhere, so either can be asked for on any processor.
enum class LoopForm { kPortable, kVector };

#if defined(__SSE2__)
inline constexpr bool kHasVectorLoops = true;
#else
inline constexpr bool kHasVectorLoops = false;
#endif

// 64-byte vectors with byte permutes (AVX-512 BW, VBMI and VBMI2), which
// the line transposition and the substitution use in their vector form on
// processors that have them; elsewhere their kVector form is the portable
// one. Functions written for them carry VELTRIX_WIDE_VECTOR_TARGET.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELTRIX_WIDE_VECTORS 1
#define VELTRIX_WIDE_VECTOR_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2")))
#else
#define VELTRIX_WIDE_VECTORS 0
#endif

// Whether this processor has those vectors; asked once.
bool has_wide_vectors();

// The form a run uses unless told otherwise. Where there is no vector form,
// kVector runs the portable one.
inline constexpr LoopForm kFastestLoops = kHasVectorLoops ? LoopForm::kVector : LoopForm::kPortable;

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
