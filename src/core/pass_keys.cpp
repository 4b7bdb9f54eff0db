#include "core/pass_keys.h"

#include <cstdlib>
#include <cstring>

namespace veltrix {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

Error check_password(std::string_view password) {
  if (password.size() != kPasswordDigits) return Error::kPasswordLength;
  for (char c : password)
    if (!is_digit(c)) return Error::kPasswordNotNumeric;
  return Error::kNone;
}

PassKeys::PassKeys(std::string_view password) {
  constexpr std::size_t kHalf = kPasswordDigits / 2;
  for (std::size_t k = 0; k < kHalf; ++k) {
    const char first = password[k], second = password[k + kHalf];
    keys_[0].digits[k] = first;
    keys_[1].digits[k] = static_cast<char>('0' + std::abs(first - second));
    keys_[2].digits[k] = second;
  }
}

PassKeys::~PassKeys() { wipe_secret(keys_.data(), sizeof keys_); }

// memset at memset's speed, called through a pointer the compiler must read
// at the call, so it cannot prove the stores dead and drop them.
void wipe_secret(void* secret, std::size_t size) {
  static void* (*const volatile set_bytes)(void*, int, std::size_t) = std::memset;
  if (size > 0) set_bytes(secret, 0, size);
}

}  // namespace veltrix
