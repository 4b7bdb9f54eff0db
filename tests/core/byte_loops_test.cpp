// The byte loops against the plain meaning of each, in every form, at every
// length and place around the 16 bytes the vector form works in; and the
// levels the forms are chosen by.
#include "core/byte_loops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "replay_seed.h"
#include "stage_harness.h"

namespace veltrix::testing {
namespace {

const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Bytes drawn from a few, so that the bytes looked for come up often,
// and now and then from all 256.
std::string sparse_bytes(std::mt19937& rng, std::size_t size, const std::string& common) {
  std::string bytes = random_bytes(rng, size);
  std::uniform_int_distribution<std::size_t> pick(0, common.size() + 3);
  for (char& c : bytes)
    if (std::size_t k = pick(rng); k < common.size()) c = common[k];
  return bytes;
}

using ByteLoops = EveryLoopForm;

TEST_P(ByteLoops, CopyDroppingDropsOneByteAndStopsAtAnother) {
  SEEDED_ENGINE(rng);
  for (std::size_t size = 0; size <= 100; ++size) {
    for (int round = 0; round < 20; ++round) {
      const std::string in = sparse_bytes(rng, size, "\r\x1A");
      const unsigned char drop = round % 5 == 0 ? 0xFF : '\r';
      const unsigned char stop = round % 4 == 0 ? drop : 0x1A;  // the same byte: no stop at all
      std::string expected;
      bool expected_stop = false;
      for (char c : in) {
        if (static_cast<unsigned char>(c) == drop) continue;
        if (static_cast<unsigned char>(c) == stop) {
          expected_stop = true;
          break;
        }
        expected.push_back(c);
      }
      std::vector<unsigned char> out(size);  // exactly the room promised
      bool stopped = !expected_stop;
      const std::size_t n = copy_dropping(bytes_of(in), size, out.data(), drop, stop, &stopped, form());
      ASSERT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), expected) << "size " << size;
      ASSERT_EQ(stopped, expected_stop) << "size " << size;
    }
  }
}

TEST_P(ByteLoops, ExpandLineBreaksWritesCrLf) {
  SEEDED_ENGINE(rng);
  for (std::size_t size = 0; size <= 100; ++size) {
    for (int round = 0; round < 20; ++round) {
      const std::string in = sparse_bytes(rng, size, round % 3 == 0 ? "\n" : "\n\r");
      std::vector<unsigned char> out(2 * size + 64);
      const std::size_t n = expand_line_breaks(bytes_of(in), size, out.data(), form());
      ASSERT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), as_written(in))
          << "size " << size;
    }
  }
}

TEST_P(ByteLoops, BitsEqualToMarksEveryEqualByte) {
  SEEDED_ENGINE(rng);
  for (int round = 0; round < 2000; ++round) {
    const std::string block = sparse_bytes(rng, 64, "!\x80");
    const unsigned char wanted = round % 2 == 0 ? '!' : 0x80;
    std::uint64_t expected = 0;
    for (int i = 0; i < 64; ++i)
      if (static_cast<unsigned char>(block[static_cast<std::size_t>(i)]) == wanted) expected |= std::uint64_t{1} << i;
    ASSERT_EQ(bits_equal_to(bytes_of(block), wanted, form()), expected);
  }
  EXPECT_EQ(bits_equal_to(bytes_of(std::string(64, '!')), '!', form()), ~std::uint64_t{0});
}

RUN_UNDER_EVERY_LOOP_FORM(ByteLoops);

// A cap names the level that runs, or the best below it that this machine
// has; the names are the ones VELTRIX_VECTORS takes. Says in the log which
// levels the loop-form tests run here and which they do not.
TEST(VectorLevels, CapFallsToTheBestBelowAndNamesRoundTrip) {
  const LoopForm best = vector_level();
  EXPECT_EQ(vector_level(VectorLevel::kPortable), VectorLevel::kPortable);
  for (LoopForm cap : kLoopForms) {
    const LoopForm level = vector_level(cap);
    EXPECT_EQ(level, cap <= best ? cap : best) << loop_form_name(cap);
    EXPECT_EQ(vector_level_named(vector_level_name(cap)), cap);
  }
  for (const char* other : {"", "AVX2", "avx", "sse", "avx512 ", "vector"})
    EXPECT_EQ(vector_level_named(other), std::nullopt) << other;

  std::ostringstream ran, not_run;
  for (LoopForm form : kLoopForms) {
    const std::string why = why_not_run(form);
    if (why.empty()) ran << ' ' << loop_form_name(form);
    else not_run << "\n  " << why;
  }
  std::cout << "vector levels run:" << ran.str() << (not_run.str().empty() ? "\nno level left out" : not_run.str())
            << '\n';
  RecordProperty("vector_levels_run", ran.str());
}

}  // namespace
}  // namespace veltrix::testing
