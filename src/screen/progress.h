// The progress line of a long run: below the banner, the pass number and
// how far the pass has come, redrawn in place. Shown only on a terminal
// and only for a large input, so every other run prints exactly the same.
#pragma once

#include <cstdint>
#include <string>

namespace veltrix {

// Inputs above this size show progress.
inline constexpr std::uintmax_t kProgressThreshold = 8u * 1024 * 1024;

// Turns the progress line on when standard output is a terminal and the
// work file just copied in is larger than the threshold.
void start_progress(const char* work_file, bool scrambling);

// Pass `pass` (0, 1, 2) begins; the banner above was just redrawn.
void progress_pass(int pass);

// "Pass 2 of 3:  41%": the line for `percent` of pass `pass`.
std::string progress_text(int pass, int percent);

}  // namespace veltrix
