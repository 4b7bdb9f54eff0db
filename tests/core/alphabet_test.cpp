#include "core/alphabet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "stage_harness.h"

namespace veltrix::testing {
namespace {

// The printable characters from '"' to '}' without '.', '/' and backslash,
// in code order.
std::string base_order() {
  std::string order;
  for (char c = '"'; c <= '}'; ++c)
    if (c != '.' && c != '/' && c != '\\') order.push_back(c);
  return order;
}

std::string as_string(const Alphabet& alpha) { return std::string(alpha.begin(), alpha.end()); }

std::string permuted(const char* key) { return as_string(working_alphabet(key_of(key))); }

std::string with_swaps(const std::vector<std::pair<int, int>>& swaps) {
  std::string order = base_order();
  for (auto [a, b] : swaps) std::swap(order[a], order[b]);
  return order;
}

TEST(Alphabet, BaseOrderAndItsMappings) {
  const std::string base = base_order();
  ASSERT_EQ(base.size(), 89u);
  for (int p = 0; p < kAlphabetSize; ++p) {
    EXPECT_EQ(base_char(p), base[p]) << p;
    EXPECT_EQ(base_position(static_cast<unsigned char>(base[p])), p) << base[p];
    EXPECT_TRUE(in_alphabet(static_cast<unsigned char>(base[p])));
  }
  EXPECT_EQ(base_char(kAlphabetSize), '~') << "one past the end";
  for (unsigned char c : {' ', '!', '.', '/', '\\', '~', '\x7F', '\x80', '\xFF', '\0', '\t', '\n'})
    EXPECT_FALSE(in_alphabet(c)) << int(c);
}

TEST(Alphabet, AllZeroKeyLeavesBaseOrder) { EXPECT_EQ(permuted("0000"), base_order()); }

// Every step exchanges i with i + 1, so the double quote walks to the end.
TEST(Alphabet, AllOneKeyRotatesQuoteToTheEnd) {
  const std::string base = base_order();
  EXPECT_EQ(permuted("1111"), base.substr(1) + '"');
}

// Keys with one non-zero digit make disjoint exchanges, so the result can be
// written down: digit k acts in steps k, k + 4, ..., and a partner past
// position 88 leaves the step without effect.
TEST(Alphabet, StepsBeyondTheEndChangeNothing) {
  auto every_fourth = [](int first, int d) {
    std::vector<std::pair<int, int>> swaps;
    for (int i = first; i < 88 && i + d <= 88; i += 4) swaps.push_back({i, i + d});
    return swaps;
  };
  // Digit 3 = 1: step 87, the last one, exchanges 87 and 88.
  const std::string last_step = permuted("0001");
  EXPECT_EQ(last_step, with_swaps(every_fourth(3, 1)));
  EXPECT_EQ(last_step[87], '}');
  EXPECT_EQ(last_step[88], '|');
  // Digit 9 in steps 80 to 87 points past the end: positions 80, 84 (digit 0)
  // and 83, 87 (digit 3) stay as they are.
  const std::string digit0 = permuted("9000");
  EXPECT_EQ(digit0, with_swaps(every_fourth(0, 9)));
  EXPECT_EQ(digit0[80], base_order()[80]);
  EXPECT_EQ(digit0[84], base_order()[84]);
  const std::string digit3 = permuted("0009");
  EXPECT_EQ(digit3, with_swaps(every_fourth(3, 9)));
  EXPECT_EQ(digit3[83], base_order()[83]);
  EXPECT_EQ(digit3[87], base_order()[87]);
  EXPECT_EQ(digit3[88], base_order()[79]);
}

TEST(Alphabet, EveryKeyGivesPermutation) {
  std::string sorted_base = base_order();
  std::sort(sorted_base.begin(), sorted_base.end());
  char key[5];
  for (int k = 0; k <= 9999; ++k) {
    std::snprintf(key, sizeof key, "%04d", k);
    std::string got = permuted(key);
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, sorted_base) << key;
  }
}

TEST(Alphabet, OrderOfDigitsMatters) {
  const char* keys[] = {"1234", "4321", "2143", "3412", "1243"};
  for (const char* a : keys) {
    for (const char* b : keys) {
      if (a != b) {
        EXPECT_NE(permuted(a), permuted(b)) << a << " vs " << b;
      }
    }
  }
}

}  // namespace
}  // namespace veltrix::testing
