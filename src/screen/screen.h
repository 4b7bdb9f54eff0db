// The console screens: the animated title, the banner and the usage text.
#pragma once

#include <array>
#include <string>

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

void title();
void t2();
void instruct();

}  // namespace veltrix
