// A random engine for the property tests whose seed shows in every failure
// message and can be set with VELTRIX_TEST_SEED to replay a failing run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

namespace veltrix::testing {

inline unsigned replay_seed() {
  if (const char* fixed = std::getenv("VELTRIX_TEST_SEED")) return static_cast<unsigned>(std::stoul(fixed));
  return std::random_device{}();
}

// Use as: SEEDED_ENGINE(rng); it adds the seed to every failure below it.
#define SEEDED_ENGINE(name)                                         \
  const unsigned name##_seed = ::veltrix::testing::replay_seed();   \
  SCOPED_TRACE("VELTRIX_TEST_SEED=" + std::to_string(name##_seed)); \
  std::mt19937 name(name##_seed)

// `size` random bytes, none of them equal to `excluded` (-1: any byte).
inline std::string random_bytes(std::mt19937& rng, std::size_t size, int excluded = -1) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes;
  while (bytes.size() < size) {
    int b = byte(rng);
    if (b != excluded) bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

}  // namespace veltrix::testing
