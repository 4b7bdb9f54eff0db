/*
 * Turns the words of the command line into what a run needs. The password has to pass the check
 * first, because the key derivation reads eight characters by index without testing them; wiping
 * the keys relies in turn on the NUL the derivation puts after each.
 */
#include "driver/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "screen/screen.h"

namespace veltrix {

namespace {

constexpr int kWords = 4;
constexpr std::size_t kPasswordLength = 8;

[[noreturn]] void refuse(const char* message) {
  instruct();
  std::fputs(message, stdout);
  std::fflush(stdout);
  std::exit(1);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void check_command_line(int argc, const std::string& password) {
  if (argc != kWords) refuse("");
  // The length is settled first, so the loop below stays inside the string.
  if (password.size() != kPasswordLength) refuse("\nERROR - Password MUST be 8 digits!\n\n");
  for (std::size_t k = 0; k < kPasswordLength; ++k)
    if (!is_digit(password[k])) refuse("\nERROR - Password MUST be numeric!\n\n");
}

void derive_pass_keys(const char* password, entry passwd[3]) {
  for (int k = 0; k < 4; ++k) {
    short first = password[k], second = password[k + 4];
    passwd[0].pw[k] = password[k];
    // Two digits differ by 0 to 9, so the result is again one digit: 12345678 gives the keys 1234,
    // 4444 and 5678.
    passwd[1].pw[k] = static_cast<char>('0' + std::abs(first - second));
    passwd[2].pw[k] = password[k + 4];
  }
  for (int key = 0; key < 3; ++key) passwd[key].pw[4] = '\0';
}

Operation classify(const char* word) {
  if (std::strcmp(word, "-s") == 0 || std::strcmp(word, "-S") == 0) return Operation::kScramble;
  if (std::strcmp(word, "-u") == 0 || std::strcmp(word, "-U") == 0) return Operation::kUnscramble;
  return Operation::kInvalid;
}

void cut_name(std::string& name) {
  if (name.size() < 4) return;
  std::size_t dot = name.size() - 4;
  if (name[dot] == '.' && name.find('/', dot) == std::string::npos) name.resize(dot);
}

void wipe(char* secret) {
  for (volatile char* p = secret; *p != '\0'; ++p) *p = 'x';
}

}  // namespace veltrix
