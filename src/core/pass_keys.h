// The password and the three pass keys it gives: the first half, the
// digit-wise distance of the halves, the second half.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include <veltrix/veltrix.h>

namespace veltrix {

inline constexpr std::size_t kPasswordDigits = 8;
inline constexpr int kPasses = 3;

// kNone, kPasswordLength or kPasswordNotNumeric; the length is checked
// before the characters.
Error check_password(std::string_view password);

// Four ASCII digits.
struct PassKey {
  std::array<char, 4> digits{};

  int digit(int k) const { return digits[static_cast<std::size_t>(k)] - '0'; }
};

// Scrambling pass i runs under key i; unscrambling pass i undoes scrambling
// pass 2 - i and so runs under key 2 - i.
class PassKeys {
 public:
  // `password` has passed check_password.
  explicit PassKeys(std::string_view password);
  ~PassKeys();
  PassKeys(const PassKeys&) = delete;
  PassKeys& operator=(const PassKeys&) = delete;

  const PassKey& operator[](int key) const { return keys_[static_cast<std::size_t>(key)]; }

 private:
  std::array<PassKey, kPasses> keys_;
};

// Overwrites `size` bytes at `secret` with zeros in a way the compiler
// cannot leave out.
void wipe_secret(void* secret, std::size_t size);

}  // namespace veltrix
