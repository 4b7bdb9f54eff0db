// The console screens: the animated title, the banner and the usage text.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace veltrix {

inline constexpr const char* kTitle = "The Quorvanel";
inline constexpr int kTitleLength = 13;
inline constexpr int kFrames = 53;
inline constexpr const char* kEditionNotice = "Scrambles text for the mail - Edition 1.0";

// Frame k of the animation, 0 <= k < kFrames; frame 52 is the title.
std::array<char, kTitleLength> title_frame(int k);
// The frame from which position p shows its title character for good.
int settle_frame(int p);

// The whole text of each screen, clear-screen escape aside.
std::string title_text();
std::string banner_text();
std::string usage_text();

// What the run has shown below the banner so far that the user must still
// see when it ends. A banner redraw clears a terminal's screen, so there
// the banner shows these again below itself.
struct Screen {
  std::vector<std::string> cautions;  // in the order given, repeats kept
};

// Prints `text` below the banner and keeps it for the banners to come.
void show_caution(Screen& screen, std::string_view text);

void title();
// The banner; on a terminal, every caution in `screen` below it.
void t2(const Screen& screen);
void instruct();

}  // namespace veltrix
