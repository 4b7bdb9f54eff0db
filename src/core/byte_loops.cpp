#include "core/byte_loops.h"

#include <cstring>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if VELTRIX_WIDE_VECTORS
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace veltrix {

namespace {

constexpr unsigned char kCarriageReturn = '\r';

// A byte at a time: the last bytes of the word forms, and what they are
// checked against.
std::size_t copy_dropping_bytes(const unsigned char* in, const unsigned char* end, unsigned char* out,
                                unsigned char drop, unsigned char stop, bool* stopped) {
  const unsigned char* const out_begin = out;
  for (; in != end; ++in) {
    if (*in == drop) continue;
    if (*in == stop) {
      *stopped = true;
      break;
    }
    *out++ = *in;
  }
  return static_cast<std::size_t>(out - out_begin);
}

std::size_t expand_line_breaks_bytes(const unsigned char* in, const unsigned char* end, unsigned char* out) {
  const unsigned char* const out_begin = out;
  for (; in != end; ++in) {
    if (*in == '\n') *out++ = kCarriageReturn;
    *out++ = *in;
  }
  return static_cast<std::size_t>(out - out_begin);
}

// Eight bytes at a time in a word, as the vector forms go sixteen: a word
// without either byte is stored whole; at the first of them, only the
// bytes before it count and the loop picks up behind it. A store never
// passes the room: the output is never ahead of the input.
std::size_t copy_dropping_portable(const unsigned char* in, const unsigned char* end, unsigned char* out,
                                   unsigned char drop, unsigned char stop, bool* stopped) {
  const unsigned char* const out_begin = out;
  const std::uint64_t drops = spread_byte(drop);
  const std::uint64_t stops = spread_byte(stop);
  while (end - in >= 8) {
    const std::uint64_t word = load_word(in);
    const std::uint64_t marks = marks_first_zero(word ^ drops) | marks_first_zero(word ^ stops);
    std::memcpy(out, in, 8);
    if (marks == 0) {
      in += 8;
      out += 8;
      continue;
    }
    const unsigned k = first_marked(marks);
    out += k;
    if (in[k] != drop) {  // where both are one byte, it only drops
      *stopped = true;
      return static_cast<std::size_t>(out - out_begin);
    }
    in += k + 1;
  }
  out += copy_dropping_bytes(in, end, out, drop, stop, stopped);
  return static_cast<std::size_t>(out - out_begin);
}

// As above: whole words, and at a line break the bytes before it, CR LF,
// and on behind it.
std::size_t expand_line_breaks_portable(const unsigned char* in, const unsigned char* end, unsigned char* out) {
  const unsigned char* const out_begin = out;
  const std::uint64_t breaks = spread_byte('\n');
  while (end - in >= 8) {
    const std::uint64_t marks = marks_first_zero(load_word(in) ^ breaks);
    std::memcpy(out, in, 8);
    if (marks == 0) {
      in += 8;
      out += 8;
      continue;
    }
    const unsigned k = first_marked(marks);
    out += k;
    *out++ = kCarriageReturn;
    *out++ = '\n';
    in += k + 1;
  }
  out += expand_line_breaks_bytes(in, end, out);
  return static_cast<std::size_t>(out - out_begin);
}

#if defined(__SSE2__)
unsigned equal_mask(__m128i v, __m128i byte) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, byte)));
}

// Sixteen bytes at a time: a run without either byte is stored whole; at
// the first of them, only the bytes before it count and the loop picks up
// behind it. The last bytes (under 16) go the portable way.
std::size_t copy_dropping_vector(const unsigned char* in, const unsigned char* end, unsigned char* out,
                                 unsigned char drop, unsigned char stop, bool* stopped) {
  const unsigned char* const out_begin = out;
  const __m128i drops = _mm_set1_epi8(static_cast<char>(drop));
  const __m128i stops = _mm_set1_epi8(static_cast<char>(stop));
  while (end - in >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const unsigned dropped = equal_mask(v, drops);
    const unsigned stopping = equal_mask(v, stops) & ~dropped;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    const unsigned mask = dropped | stopping;
    if (mask == 0) {
      in += 16;
      out += 16;
      continue;
    }
    const auto k = static_cast<unsigned>(__builtin_ctz(mask));
    out += k;
    if (stopping & (1u << k)) {
      *stopped = true;
      return static_cast<std::size_t>(out - out_begin);
    }
    in += k + 1;
  }
  out += copy_dropping_portable(in, end, out, drop, stop, stopped);
  return static_cast<std::size_t>(out - out_begin);
}

// As above: whole runs of sixteen, and at a line break the bytes before it,
// CR LF, and on behind it.
std::size_t expand_line_breaks_vector(const unsigned char* in, const unsigned char* end, unsigned char* out) {
  const unsigned char* const out_begin = out;
  const __m128i breaks = _mm_set1_epi8('\n');
  while (end - in >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const unsigned mask = equal_mask(v, breaks);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    if (mask == 0) {
      in += 16;
      out += 16;
      continue;
    }
    const auto k = static_cast<unsigned>(__builtin_ctz(mask));
    out += k;
    *out++ = kCarriageReturn;
    *out++ = '\n';
    in += k + 1;
  }
  out += expand_line_breaks_portable(in, end, out);
  return static_cast<std::size_t>(out - out_begin);
}

#if VELTRIX_WIDE_VECTORS
VELTRIX_AVX2_TARGET inline unsigned equal_mask_avx2(__m256i v, __m256i byte) {
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, byte)));
}

// The SSE2 forms' loops 32 bytes at a time. The last bytes (under 32) go
// the SSE2 way.
VELTRIX_AVX2_TARGET std::size_t copy_dropping_avx2(const unsigned char* in, const unsigned char* end,
                                                   unsigned char* out, unsigned char drop, unsigned char stop,
                                                   bool* stopped) {
  const unsigned char* const out_begin = out;
  const __m256i drops = _mm256_set1_epi8(static_cast<char>(drop));
  const __m256i stops = _mm256_set1_epi8(static_cast<char>(stop));
  // A byte dropped every line (a line break, a carriage return) would start
  // the loop below anew behind it, at a place of its own; here the runs
  // between the dropped bytes of 32 are each stored whole from where they
  // start, which may read up to 32 bytes further on.
  while (end - in >= 64) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    unsigned dropped = equal_mask_avx2(v, drops);
    if ((equal_mask_avx2(v, stops) & ~dropped) != 0) break;
    unsigned from = 0;
    for (; dropped != 0; dropped &= dropped - 1) {
      const auto k = static_cast<unsigned>(__builtin_ctz(dropped));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + from)));
      out += k - from;
      from = k + 1;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + from)));
    out += 32 - from;
    in += 32;
  }
  while (end - in >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const unsigned dropped = equal_mask_avx2(v, drops);
    const unsigned stopping = equal_mask_avx2(v, stops) & ~dropped;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    const unsigned mask = dropped | stopping;
    if (mask == 0) {
      in += 32;
      out += 32;
      continue;
    }
    const auto k = static_cast<unsigned>(__builtin_ctz(mask));
    out += k;
    if (stopping & (1u << k)) {
      *stopped = true;
      return static_cast<std::size_t>(out - out_begin);
    }
    in += k + 1;
  }
  out += copy_dropping_vector(in, end, out, drop, stop, stopped);
  return static_cast<std::size_t>(out - out_begin);
}

VELTRIX_AVX2_TARGET std::size_t expand_line_breaks_avx2(const unsigned char* in, const unsigned char* end,
                                                        unsigned char* out) {
  const unsigned char* const out_begin = out;
  const __m256i breaks = _mm256_set1_epi8('\n');
  while (end - in >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const unsigned mask = equal_mask_avx2(v, breaks);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    if (mask == 0) {
      in += 32;
      out += 32;
      continue;
    }
    const auto k = static_cast<unsigned>(__builtin_ctz(mask));
    out += k;
    *out++ = kCarriageReturn;
    *out++ = '\n';
    in += k + 1;
  }
  out += expand_line_breaks_vector(in, end, out);
  return static_cast<std::size_t>(out - out_begin);
}

// The AVX-512 form, 32 bytes at a time without a branch: each byte has two
// places, a carriage return's before it and its own, and the places of the
// bytes that are not line breaks drop out (pdep, pext); the bytes are
// expanded into their places among carriage returns. Byte permutes of the
// wide forms' processors come with BMI2.
#define VELTRIX_WIDE_EXPAND_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,popcnt")))
VELTRIX_WIDE_EXPAND_TARGET std::size_t expand_line_breaks_wide(const unsigned char* in, const unsigned char* end,
                                                               unsigned char* out) {
  const unsigned char* const out_begin = out;
  const __m512i breaks = _mm512_set1_epi8('\n');
  const __m512i returns = _mm512_set1_epi8(static_cast<char>(kCarriageReturn));
  constexpr std::uint64_t kReturnPlaces = 0x5555555555555555ull;
  constexpr std::uint64_t kBytePlaces = ~kReturnPlaces;
  constexpr __mmask64 kHalf = 0xFFFFFFFFull;
  while (end - in >= 32) {
    const __m512i v = _mm512_maskz_loadu_epi8(kHalf, in);
    const std::uint64_t line_breaks = _mm512_cmpeq_epi8_mask(v, breaks);
    const std::uint64_t places = _pdep_u64(line_breaks, kReturnPlaces) | kBytePlaces;
    const std::uint64_t bytes_at = _pext_u64(kBytePlaces, places);
    // Up to 64 bytes, within the room promised while 32 are left to read.
    _mm512_storeu_si512(out, _mm512_mask_expand_epi8(returns, bytes_at, v));
    in += 32;
    out += 32 + _mm_popcnt_u64(line_breaks);
  }
  out += expand_line_breaks_vector(in, end, out);
  return static_cast<std::size_t>(out - out_begin);
}
#endif

std::uint64_t bits_equal_to_vector(const unsigned char* bytes, unsigned char byte) {
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
  std::uint64_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
    bits |= static_cast<std::uint64_t>(equal_mask(v, wanted)) << (16 * k);
  }
  return bits;
}
#endif

}  // namespace

namespace {

#if VELTRIX_WIDE_VECTORS
// A few questions to the processor itself, where the compiler's runtime
// would ask a dozen at every start of the program: under a hypervisor each
// one leaves the guest, and a short run pays for every one. A level counts
// only where the system also saves its registers (xgetbv).
LoopForm ask_the_processor() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return LoopForm::kSse2;
  __cpuid(1, eax, ebx, ecx, edx);
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0 || (ecx & bit_POPCNT) == 0) return LoopForm::kSse2;
  unsigned saved_low = 0, saved_high = 0;
  __asm__("xgetbv" : "=a"(saved_low), "=d"(saved_high) : "c"(0));
  constexpr unsigned kAvxState = 0x06;         // SSE and AVX registers
  constexpr unsigned kWideVectorState = 0xE6;  // and opmask, ZMM 0-15 high halves, ZMM 16-31
  if ((saved_low & kAvxState) != kAvxState) return LoopForm::kSse2;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  if ((ebx & bit_AVX2) == 0) return LoopForm::kSse2;
  const bool wide = (saved_low & kWideVectorState) == kWideVectorState && (ebx & bit_AVX512F) != 0 &&
                    (ebx & bit_AVX512BW) != 0 && (ecx & bit_AVX512VBMI) != 0 && (ecx & bit_AVX512VBMI2) != 0 &&
                    (ebx & bit_BMI2) != 0;
  return wide ? LoopForm::kAvx512 : LoopForm::kAvx2;
}
#endif

constexpr std::string_view kLevelNames[] = {"portable", "sse2", "avx2", "avx512"};

}  // namespace

LoopForm best_loop_form() {
#if VELTRIX_WIDE_VECTORS
  // What the processor has does not change while the program runs.
  static const LoopForm best = ask_the_processor();
  return best;
#elif defined(__SSE2__)
  return LoopForm::kSse2;
#else
  return LoopForm::kPortable;
#endif
}

VectorLevel vector_level(VectorLevel cap) { return loop_form_in_use(cap); }

std::string_view vector_level_name(VectorLevel level) { return kLevelNames[static_cast<std::size_t>(level)]; }

std::optional<VectorLevel> vector_level_named(std::string_view name) {
  for (VectorLevel level : kLoopFormsInOrder)
    if (vector_level_name(level) == name) return level;
  return std::nullopt;
}

std::size_t copy_dropping(const unsigned char* in, std::size_t size, unsigned char* out, unsigned char drop,
                          unsigned char stop, bool* stopped, LoopForm form) {
  *stopped = false;
#if VELTRIX_WIDE_VECTORS
  if (runs_at(form, LoopForm::kAvx2)) return copy_dropping_avx2(in, in + size, out, drop, stop, stopped);
#endif
#if defined(__SSE2__)
  if (form != LoopForm::kPortable) return copy_dropping_vector(in, in + size, out, drop, stop, stopped);
#endif
  (void)form;
  return copy_dropping_portable(in, in + size, out, drop, stop, stopped);
}

std::size_t expand_line_breaks(const unsigned char* in, std::size_t size, unsigned char* out, LoopForm form) {
#if VELTRIX_WIDE_VECTORS
  if (runs_at(form, LoopForm::kAvx512)) return expand_line_breaks_wide(in, in + size, out);
  if (runs_at(form, LoopForm::kAvx2)) return expand_line_breaks_avx2(in, in + size, out);
#endif
#if defined(__SSE2__)
  if (form != LoopForm::kPortable) return expand_line_breaks_vector(in, in + size, out);
#endif
  (void)form;
  return expand_line_breaks_portable(in, in + size, out);
}

std::uint64_t bits_equal_to(const unsigned char* bytes, unsigned char byte, LoopForm form) {
#if defined(__SSE2__)
  if (form != LoopForm::kPortable) return bits_equal_to_vector(bytes, byte);
#endif
  (void)form;
  // The eight marks of a word gathered by one multiply, the first byte's
  // into the lowest place.
  constexpr std::uint64_t kGather = 0x0102040810204080ull;
  const std::uint64_t spread = spread_byte(byte);
  std::uint64_t bits = 0;
  for (int word = 0; word < 8; ++word) {
    const std::uint64_t equal = marks_equal(load_word(bytes + 8 * word), spread);
    bits |= (((equal >> 7) * kGather) >> 56) << (8 * word);
  }
  return bits;
}

}  // namespace veltrix
