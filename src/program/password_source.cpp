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
// Enough for any password: a longer first line is refused as too long,
// and never read on.
constexpr std::size_t kLongestKept = 1024;

// A string that wipes what it held when it goes.
struct Secret {
  std::string text;
  // Room for one byte past the longest kept, so it never grows and leaves
  // a copy behind.
  Secret() { text.reserve(kLongestKept + 1); }
  explicit Secret(std::string held) : text(std::move(held)) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { wipe_secret(text.data(), text.size()); }
};

// The first line of `source`, its line end (LF or CR LF) dropped; read a
// byte at a time, so that nothing after it is taken from a pipe. A line
// longer than kLongestKept ends one byte past it, which the password's
// checks refuse for its length.
std::optional<std::string> first_line_of(platform::PasswordFile& source) {
  Secret line;
  for (int first = source.first_byte;;) {
    unsigned char c = 0;
    if (first >= 0) {
      c = static_cast<unsigned char>(first);
      first = -1;
    } else {
      const std::ptrdiff_t got = source.file.read(&c, 1);
      if (got < 0) return std::nullopt;
      if (got == 0) break;
    }
    if (c == '\n') {
      if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
      break;
    }
    line.text.push_back(static_cast<char>(c));
    if (line.text.size() > kLongestKept) break;
  }
  return std::move(line.text);
}

std::optional<int> descriptor_number(std::string_view digits) {
  int number = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || number < 0) return std::nullopt;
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

// The password from the first line of `source`, or asked for where it is
// a terminal, as with "-": never echoed.
std::optional<RunFailure> from_file(std::string& word, platform::PasswordFile& source, bool confirm,
                                    const std::string& name) {
  if (source.terminal) return ask(word, confirm);
  return take(word, source.file.valid() ? first_line_of(source) : std::nullopt, name);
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
    platform::PasswordFile file = platform::open_password_file(path);
    return from_file(word, file, confirm, path);
  }
  if (source.starts_with(kDescriptorPrefix)) {
    const std::optional<int> number = descriptor_number(source.substr(kDescriptorPrefix.size()));
    platform::PasswordFile descriptor{number ? platform::inherited_descriptor(*number) : platform::File()};
    if (platform::is_terminal(descriptor.file)) {
      descriptor.file.close();
      descriptor.terminal = true;
    }
    return from_file(word, descriptor, confirm, std::string(source));
  }
  return std::nullopt;
}

}  // namespace veltrix
