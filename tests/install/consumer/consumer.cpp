// Scrambles a short letter in memory, unscrambles it again and reports a
// refusal, all through the installed header and library alone.
#include <veltrix/veltrix.h>

#include <cstdio>
#include <string>

int main() {
  const std::string letter = "Dear Ann,\nthe seeds came today; the beans go in at 7.30 tomorrow.\n\tYours, B.\n";
  int next = 0;
  veltrix::Scrambled s = veltrix::scramble(letter, "20261220", [&next] { return next++; });
  if (!s.ok()) {
    std::printf("scramble refused:%s", std::string(veltrix::message(s.error)).c_str());
    return 1;
  }
  veltrix::Unscrambled u = veltrix::unscramble(s.text, "20261220");
  std::string expected;
  for (char c : letter) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  if (!u.ok() || u.text != expected) {
    std::printf("the letter did not come back\n");
    return 1;
  }
  veltrix::Unscrambled refused = veltrix::unscramble("no marker here\n", "20261220");
  if (refused.error != veltrix::Error::kMarkerMissing) return 1;
  std::printf("%zu bytes scrambled to %zu and back; a text without marker:%s", letter.size(), s.text.size(),
              std::string(veltrix::message(refused.error)).c_str());
  return 0;
}
