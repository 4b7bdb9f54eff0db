#include "program/password_source.h"

#include <charconv>
#include <string_view>

#include "core/pass_keys.h"
#include "program/platform.h"

namespace veltrix {

namespace {

constexpr std::string_view kAskWord = "-";
constexpr std::string_view kEnvironmentPrefix = "env:";
constexpr std::string_view kFilePrefix = "file:";
constexpr std::string_view kDescriptorPrefix = "fd:";
constexpr std::string_view kPrompt = "Password: ";
constexpr std::string_view kPromptAgain = "Password again: ";
constexpr std::string_view kNoMatch = "\nERROR - Passwords do not match.\n\n";
constexpr const char* kTerminal = "the terminal";
// Enough for any password; a longer first line is cut here, and refused
// as too long all the same.
constexpr std::size_t kLongestKept = 1024;

// A string that wipes what it held when it goes.
struct Secret {
  std::string text;
  Secret() { text.reserve(kLongestKept); }
  explicit Secret(std::string held) : text(std::move(held)) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { wipe_secret(text.data(), text.size()); }
};

// The first line of `file`, its line end (LF or CR LF) dropped; read a
// byte at a time, so that nothing after it is taken from a pipe.
std::optional<std::string> first_line_of(platform::File& file) {
  Secret line;
  for (;;) {
    unsigned char c = 0;
    const std::ptrdiff_t got = file.read(&c, 1);
    if (got < 0) return std::nullopt;
    if (got == 0 || c == '\n') break;
    if (line.text.size() < kLongestKept) line.text.push_back(static_cast<char>(c));
  }
  if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  return std::move(line.text);
}

std::optional<int> descriptor_number(std::string_view digits) {
  int number = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || number < 0)
    return std::nullopt;
  return number;
}

// The password as typed at the terminal, twice when `confirm`.
std::optional<RunFailure> ask(std::string& word, bool confirm) {
  std::optional<std::string> typed = platform::read_hidden_line(kPrompt);
  if (!typed) return read_failure(kTerminal);
  Secret first(std::move(*typed));
  if (confirm) {
    std::optional<std::string> again = platform::read_hidden_line(kPromptAgain);
    if (!again) return read_failure(kTerminal);
    const Secret second(std::move(*again));
    if (second.text != first.text) return RunFailure{std::string(kNoMatch)};
  }
  word.swap(first.text);
  return std::nullopt;
}

// Puts `read` in the place of `word`, or the read failure of `source`.
std::optional<RunFailure> take(std::string& word, std::optional<std::string> read, const std::string& source) {
  if (!read) return read_failure(source);
  Secret got(std::move(*read));
  word.swap(got.text);
  return std::nullopt;
}

}  // namespace

std::optional<RunFailure> take_password(std::string& word, bool confirm) {
  // Every name below is made before `word` changes.
  const std::string_view source = word;
  if (source == kAskWord) return ask(word, confirm);
  if (source.starts_with(kEnvironmentPrefix)) {
    // An unset variable gives no password, which the checks refuse.
    std::optional<std::string> value =
        platform::environment_variable(std::string(source.substr(kEnvironmentPrefix.size())));
    return take(word, std::move(value).value_or(""), std::string(source));
  }
  if (source.starts_with(kFilePrefix)) {
    const std::string path(source.substr(kFilePrefix.size()));
    platform::File file = platform::open_input(path);
    return take(word, file.valid() ? first_line_of(file) : std::nullopt, path);
  }
  if (source.starts_with(kDescriptorPrefix)) {
    const std::optional<int> number = descriptor_number(source.substr(kDescriptorPrefix.size()));
    platform::File file = number ? platform::inherited_descriptor(*number) : platform::File();
    return take(word, file.valid() ? first_line_of(file) : std::nullopt, std::string(source));
  }
  return std::nullopt;
}

}  // namespace veltrix
