// How the fuzz targets read their input, and how they report a finding.
//
// Every target starts its input with a few parameter bytes. An ASCII digit
// stands for itself and any other byte for its value modulo 10, so a seed
// can spell its password in plain digits and every mutation still gives a
// valid one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace veltrix::fuzz {

inline int digit_of(std::uint8_t byte) { return byte >= '0' && byte <= '9' ? byte - '0' : byte % 10; }

inline std::string digits_of(const std::uint8_t* data, std::size_t count) {
  std::string digits;
  for (std::size_t i = 0; i < count; ++i) digits += static_cast<char>('0' + digit_of(data[i]));
  return digits;
}

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A finding: libFuzzer keeps the input that led here.
[[noreturn]] inline void finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

inline void expect(bool holds, const char* what) {
  if (!holds) finding(what);
}

}  // namespace veltrix::fuzz
