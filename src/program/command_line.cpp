#include "program/command_line.h"

#include "core/pass_keys.h"

namespace veltrix {

namespace {
constexpr std::string_view kScrExtension = ".SCR";
}  // namespace

CommandLineCheck check_command_line(int argc, std::string_view password) {
  if (argc != kCommandLineWords) return {CommandLineProblem::kWordCount};
  switch (check_password(password)) {
    case PasswordProblem::kNone: return {};
    case PasswordProblem::kWrongLength: return {CommandLineProblem::kPassword, Error::kPasswordLength};
    case PasswordProblem::kNotNumeric: return {CommandLineProblem::kPassword, Error::kPasswordNotNumeric};
  }
  return {};
}

bool is_filter(int argc, const char* const* argv) {
  return argc == kCommandLineWords && names_standard_streams(argv[3]);
}

Operation operation_of(std::string_view word) {
  if (word == "-s" || word == "-S") return Operation::kScramble;
  if (word == "-u" || word == "-U") return Operation::kUnscramble;
  return Operation::kInvalid;
}

std::string base_name(std::string name) {
  if (name.size() < 4) return name;
  const std::size_t dot = name.size() - 4;
  if (name[dot] == '.' && name.find('/', dot) == std::string::npos) name.resize(dot);
  return name;
}

UserFiles user_files(Operation operation, const std::string& name) {
  switch (operation) {
    case Operation::kScramble: return {name, base_name(name) + std::string(kScrExtension)};
    case Operation::kUnscramble: {
      const std::string base = base_name(name);
      return {base + std::string(kScrExtension), base};
    }
    case Operation::kInvalid: break;
  }
  return {name, ""};
}

}  // namespace veltrix
