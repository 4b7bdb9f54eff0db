// The mail fixtures of tests/mail, as scripts/make_mail_fixtures.py made
// them: whole messages from Python's email package, each with the letter
// it must give, or none for a message without a scrambled text in it.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace veltrix::mail {

inline constexpr const char* kPassword = "31415926";

struct Fixture {
  std::string name;
  std::string message;                // the bytes as a mail program saves them
  std::optional<std::string> letter;  // the plain text, its line breaks LF
};

inline std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What unscrambling gives for `letter`: its line breaks as CR LF.
inline std::string as_unscrambled(const std::string& letter) {
  std::string text;
  for (const char c : letter) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

inline std::vector<Fixture> fixtures() {
  const std::filesystem::path dir = VELTRIX_MAIL_DIR;
  std::vector<Fixture> all;
  std::istringstream listing(bytes_of(dir / "fixtures.txt"));
  for (std::string line; std::getline(listing, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, letter;
    fields >> name >> letter;
    Fixture fixture{name, bytes_of(dir / name), std::nullopt};
    if (letter != "none") fixture.letter = bytes_of(dir / (letter + ".txt"));
    all.push_back(std::move(fixture));
  }
  return all;
}

}  // namespace veltrix::mail
