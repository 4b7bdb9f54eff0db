#include "core/pass_keys.h"

#include <cstdlib>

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

void wipe_secret(void* secret, std::size_t size) {
  for (volatile unsigned char* p = static_cast<unsigned char*>(secret); size > 0; --size) *p++ = 0;
}

}  // namespace veltrix
