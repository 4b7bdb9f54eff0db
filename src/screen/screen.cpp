#include "screen/screen.h"

#include <cstdio>

#include "driver/platform.h"

namespace veltrix {

namespace {

// Positions in the order they settle, one every fourth frame from frame 4.
constexpr int kSettleOrder[kTitleLength] = {11, 2, 4, 0, 7, 12, 6, 9, 10, 1, 3, 8, 5};

// Position 6 shows its letter early, hides it from this frame until it
// settles.
constexpr int kEarlyPosition = 6;
constexpr int kEarlyHiddenFrom = 14;

constexpr char kBack = '\r';

// Visible ASCII without the blank: '!' to '~'.
constexpr int kFillerCount = 94;
// Step between frames: never a multiple of kFillerCount, so a filler always
// changes from one frame to the next.
constexpr int kFillerStep = 37;

char filler(int k, int p) { return static_cast<char>('!' + (p * 29 + k * kFillerStep) % kFillerCount); }

void clear_screen() {
  if (platform::output_is_terminal()) std::fputs("\x1b[2J\x1b[H", stdout);
}

std::string rule_and_notice() {
  return std::string("----------------\n\n") + kEditionNotice + "\n\n";
}

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int settle_frame(int p) {
  for (int i = 0; i < kTitleLength; ++i)
    if (kSettleOrder[i] == p) return 4 * (i + 1);
  return kFrames - 1;
}

std::array<char, kTitleLength> title_frame(int k) {
  std::array<char, kTitleLength> frame;
  for (int p = 0; p < kTitleLength; ++p) {
    bool shown = k >= settle_frame(p) || (p == kEarlyPosition && k < kEarlyHiddenFrom);
    frame[p] = shown ? kTitle[p] : filler(k, p);
  }
  return frame;
}

std::string title_text() {
  std::string text = "\n\n";
  for (int k = 0; k < kFrames; ++k) {
    if (k > 0) text += kBack;
    auto frame = title_frame(k);
    text.append(frame.data(), frame.size());
  }
  return text + " ][\n" + rule_and_notice();
}

std::string banner_text() { return std::string("\n\nThe Quorvanel ][\n") + rule_and_notice(); }

std::string usage_text() {
  return "Usage: Veltrix <operation> <########> <filename>\n\n"
         "       Operations:  -s = Scramble an ASCII file.\n"
         "                    -u = Unscramble an ASCII file.\n\n"
         "       ######## = An eight digit password.\n\n";
}

void title() {
  clear_screen();
  print(title_text());
}

void t2() {
  clear_screen();
  print(banner_text());
}

void instruct() { print(usage_text()); }

}  // namespace veltrix
