#include "program/screen.h"

#include <cstdlib>

namespace veltrix {

namespace {

// Positions in the order they settle, one every fourth frame from frame 4.
constexpr int kSettleOrder[kTitleLength] = {11, 2, 4, 0, 7, 12, 6, 9, 10, 1, 3, 8, 5};

// Position 6 shows its letter early, hides it from this frame until it
// settles.
constexpr int kEarlyPosition = 6;
constexpr int kEarlyHiddenFrom = 14;

// Takes the cursor back to the start of the title line, so that each frame
// is drawn over the one before it.
constexpr char kBackToLineStart = '\r';

// Visible ASCII without the blank: '!' to '~'.
constexpr int kFillerCount = 94;
// Step between frames, far from 0 modulo kFillerCount.
constexpr int kFillerStep = 37;
// Step between neighbouring positions, so that one frame's fillers do not
// read as a run of consecutive characters.
constexpr int kFillerPositionStep = 29;

// A filler that would show the title's own character early takes the next
// one instead. Consecutive fillers of a position then lie 36 to 38 apart
// modulo kFillerCount, so a filler still always changes from one frame to
// the next.
char filler(int k, int p) {
  int index = (p * kFillerPositionStep + k * kFillerStep) % kFillerCount;
  if ('!' + index == kTitle[static_cast<std::size_t>(p)]) index = (index + 1) % kFillerCount;
  return static_cast<char>('!' + index);
}

// What follows the title on both screens: the end of the title line, the
// rule and the notice.
std::string title_end_rule_and_notice() {
  return std::string(kTitleEnd) + "\n----------------\n\n" + kEditionNotice + "\n\n";
}

}  // namespace

int settle_frame(int p) {
  for (int i = 0; i < kTitleLength; ++i)
    if (kSettleOrder[i] == p) return 4 * (i + 1);
  std::abort();  // every position of the title settles
}

std::array<char, kTitleLength> title_frame(int k) {
  std::array<char, kTitleLength> frame{};
  for (int p = 0; p < kTitleLength; ++p) {
    const bool shown = k >= settle_frame(p) || (p == kEarlyPosition && k < kEarlyHiddenFrom);
    frame[static_cast<std::size_t>(p)] = shown ? kTitle[static_cast<std::size_t>(p)] : filler(k, p);
  }
  return frame;
}

std::string title_text() {
  std::string text = "\n\n";
  for (int k = 0; k < kFrames; ++k) {
    if (k > 0) text += kBackToLineStart;
    const auto frame = title_frame(k);
    text.append(frame.data(), frame.size());
  }
  return text + title_end_rule_and_notice();
}

std::string banner_text() { return "\n\n" + std::string(kTitle) + title_end_rule_and_notice(); }

std::string usage_text() {
  return "Usage: Veltrix <operation> <########> <filename>\n\n"
         "       Operations:  -s = Scramble an ASCII file.\n"
         "                    -u = Unscramble an ASCII file.\n\n"
         "       ######## = An eight digit password.\n\n";
}

std::string password_forms_text() {
  return "       In the password's place, to keep it off the command line:\n"
         "                  -         asks for it (twice to scramble),\n"
         "                  env:NAME  takes it from that environment variable,\n"
         "                  file:PATH from the first line of that file,\n"
         "                  fd:N      from that open file descriptor (not on Windows).\n\n";
}

void Screen::show_title() const {
  if (terminal_) clear_();
  show(title_text());
}

void Screen::show_banner() const {
  if (terminal_) clear_();
  std::string text = banner_text();
  if (terminal_)
    for (const std::string& caution : cautions_) text += caution;
  show(text);
}

// The usage text keeps its exact lines everywhere; a person at a terminal
// also reads the ways to give the password without typing it there.
void Screen::show_usage() const {
  show_message(usage_text());
  show_hint(password_forms_text());
}

void Screen::show(std::string_view text) const { screens_(text); }

void Screen::show_message(std::string_view text) const { messages_(text); }

void Screen::show_hint(std::string_view text) const {
  if (terminal_) show_message(text);
}

void Screen::show_caution(std::string_view text, std::string_view hint) {
  show_message(text);
  show_hint(hint);
  cautions_.push_back(std::string(text) + std::string(hint));
}

}  // namespace veltrix
