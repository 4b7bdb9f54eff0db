#include "program/command_line.h"

#include "core/pass_keys.h"
#include "program/platform.h"

namespace veltrix {

namespace {
constexpr std::string_view kScrExtension = ".SCR";
}  // namespace

std::optional<Error> command_line_refusal(const std::vector<std::string>& words) {
  if (words.size() != kCommandLineWords) return Error::kNone;
  const Error password = check_password(words[kPasswordWord]);
  if (password != Error::kNone) return password;
  return std::nullopt;
}

bool is_filter(const std::vector<std::string>& words) {
  // The count is tested first, since words[kFileWord] may not exist in a shorter list.
  return words.size() == kCommandLineWords && names_standard_streams(words[kFileWord]);
}

Operation operation_of(std::string_view word) {
  if (word == "-s" || word == "-S") return Operation::kScramble;
  if (word == "-u" || word == "-U") return Operation::kUnscramble;
  return Operation::kInvalid;
}

std::string base_name(std::string name) {
  // Keeps the subtraction below from wrapping around; ".SCR", exactly four long, goes on and comes
  // out empty.
  if (name.size() < 4) return name;
  const std::size_t dot = name.size() - 4;
  if (name[dot] == '.' && name.find_first_of(platform::directory_separators(), dot) == std::string::npos)
    name.resize(dot);
  return name;
}

UserFiles user_files(Operation operation, const std::string& name) {
  switch (operation) {
    case Operation::kScramble: return {name, base_name(name) + std::string(kScrExtension)};
    case Operation::kUnscramble: {
      const std::string base = base_name(name);
      // "notes.txt" reads "notes.SCR" and writes "notes": the extension dropped when scrambling
      // does not come back.
      return {base + std::string(kScrExtension), base};
    }
    case Operation::kInvalid: break;
  }
  return {name, ""};
}

}  // namespace veltrix
