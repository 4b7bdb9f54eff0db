// The three pass keys of a password.
#include "core/pass_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace veltrix {
namespace {

struct KeyCase {
  const char* password;
  const char* keys[3];
};

// Pass key 1 is the digit-wise distance of the halves, whichever is larger.
TEST(PassKeys, HalvesAndTheirDistance) {
  // A case a line.
  // clang-format off
  const KeyCase cases[] = {
      {"12345678", {"1234", "4444", "5678"}},
      {"87654321", {"8765", "4444", "4321"}},
      {"12341234", {"1234", "0000", "1234"}},  // equal halves
      {"90000009", {"9000", "9009", "0009"}},
      {"09876543", {"0987", "6444", "6543"}},
      {"00009999", {"0000", "9999", "9999"}},
      {"39924556", {"3992", "1444", "4556"}},
  };
  // clang-format on
  for (const KeyCase& c : cases) {
    const PassKeys keys(c.password);
    for (int key = 0; key < 3; ++key)
      EXPECT_EQ(std::string(keys[key].digits.data(), 4), c.keys[key]) << c.password << " key " << key;
  }
}

}  // namespace
}  // namespace veltrix
