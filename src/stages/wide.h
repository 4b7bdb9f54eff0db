// Wider vector forms of the hot loops, for processors with AVX-512 byte
// permutes and byte compress/expand (Ice Lake, Zen 4 and later). Every such
// loop keeps its portable form for all other machines and gives the same
// bytes; which form runs is decided once, from what the processor reports.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(VELTRIX_NO_WIDE)
#define VELTRIX_WIDE 1
#define VELTRIX_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
#include <immintrin.h>

namespace veltrix {

// Whether this processor runs the wide forms.
bool wide_vectors();

// Puts `insert` in front of every byte of the low 32 bytes of `values`
// whose bit is set in `marked`, and stores the result (up to 64 bytes) at
// `to`, which has room for 64. Returns the number of bytes that count.
VELTRIX_WIDE_TARGET inline std::size_t insert_before_marked(__m512i values, std::uint32_t marked,
                                                            unsigned char insert, unsigned char* to) {
  constexpr std::uint64_t kEven = 0x5555555555555555ull;
  // Two bits per input byte: the first for an inserted byte, the second for
  // the byte itself; an unmarked byte uses only the first. Squeezing out
  // the unused bits leaves a bit for every output byte that is an input one.
  const std::uint64_t first = _pdep_u64(marked, kEven);
  const std::uint64_t second = first << 1;
  const std::uint64_t kept = _pext_u64((kEven & ~first) | second, kEven | second);
  const std::size_t size = 32 + static_cast<std::size_t>(__builtin_popcount(marked));
  const std::uint64_t all = size == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1;
  const __m512i spread = _mm512_maskz_expand_epi8(kept, values);
  _mm512_storeu_si512(to, _mm512_mask_blend_epi8(~kept & all, spread, _mm512_set1_epi8(static_cast<char>(insert))));
  return size;
}

// The entries of a 256-byte table (four vectors) at the 64 bytes `index`.
VELTRIX_WIDE_TARGET inline __m512i look_up(const __m512i (&table)[4], __m512i index) {
  const __m512i low = _mm512_permutex2var_epi8(table[0], index, table[1]);
  const __m512i high = _mm512_permutex2var_epi8(table[2], index, table[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

VELTRIX_WIDE_TARGET inline void load_table(const unsigned char* bytes, __m512i (&table)[4]) {
  for (int k = 0; k < 4; ++k) table[k] = _mm512_loadu_si512(bytes + 64 * k);
}

}  // namespace veltrix
#endif
