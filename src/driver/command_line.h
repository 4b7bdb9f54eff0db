// The command line: its checks, the three pass keys and the operation.
#pragma once

#include <string>

namespace veltrix {

// A pass key: four ASCII digits and a NUL.
struct entry {
  char pw[5];
};

enum class Operation { kScramble, kUnscramble, kInvalid };

// Prints the usage text (and a password message) and ends the run with
// exit status 1 unless there are three words and `password`, the second,
// is eight digits.
void check_command_line(int argc, const std::string& password);

// Pass keys 0, 1, 2: the first half of the password, the digit-wise
// absolute differences of its halves, the second half.
void derive_pass_keys(const char* password, entry passwd[3]);

Operation classify(const char* word);

// The base name: an extension of three characters dropped, when the dot
// stands fourth from the end and no '/' follows it.
void cut_name(std::string& name);

// Overwrites a secret that is no longer needed.
void wipe(char* secret);

}  // namespace veltrix
