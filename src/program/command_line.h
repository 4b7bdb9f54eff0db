// The command line: three words after the program's name, the operation,
// the eight-digit password and the file name, and the names of the user's
// files they give.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <veltrix/veltrix.h>

namespace veltrix {

enum class Operation { kScramble, kUnscramble, kInvalid };

inline constexpr std::size_t kCommandLineWords = 4;  // the program's name and three more
inline constexpr int kOperationWord = 1;
inline constexpr int kPasswordWord = 2;
inline constexpr int kFileWord = 3;

// Why a command line is refused, with the usage text first in every case:
// the password's error, or Error::kNone (whose message is empty) for the
// wrong number of words. Nothing for a command line that may run.
std::optional<Error> command_line_refusal(const std::vector<std::string>& words);

// "-s" and "-S" scramble, "-u" and "-U" unscramble; every other word,
// compared whole and exactly, is invalid.
Operation operation_of(std::string_view word);

// The base name: an extension of three characters dropped, when the dot
// stands fourth from the end and no '/' follows it.
std::string base_name(std::string name);

// The file name "-" stands for the standard streams: the run reads its
// text from standard input and writes the result to standard output. A
// file of that name is reached as "./-".
constexpr bool names_standard_streams(std::string_view name) { return name == "-"; }
// Whether the command line asks for the filter: three words, the last "-".
bool is_filter(const std::vector<std::string>& words);

// The user's files of a run.
struct UserFiles {
  std::string read;     // copied in to start from
  std::string written;  // where the result goes; empty for an invalid operation
};
UserFiles user_files(Operation operation, const std::string& name);

}  // namespace veltrix
