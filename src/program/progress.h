// The progress line of a long run: below the banner, the pass number and
// how far the pass has come, redrawn in place. Shown only on a terminal and
// only for a large input, so every other run prints exactly the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "program/screen.h"

namespace veltrix {

// Inputs above this size show progress.
inline constexpr std::uint64_t kProgressThreshold = 8u * 1024 * 1024;

// "Pass 2 of 3:  41%": the line for `percent` of pass `pass`.
std::string progress_text(int pass, int percent);

class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Progress(const Screen& screen, std::function<Clock::time_point()> now = Clock::now)
      : screen_(screen), now_(std::move(now)) {}

  // Turns the line on, on a terminal and for an input above the threshold;
  // each pass reads `files_per_pass` files one after another, each counted
  // as an equal share of the pass.
  void start(std::uint64_t input_size, int files_per_pass);
  bool shown() const { return files_per_pass_ > 0; }

  // Pass `pass` (0, 1, 2) begins; the banner above was just redrawn.
  void begin_pass(int pass);
  // The pass's file number `file` has been read up to `offset` of `size`.
  void reading(int file, std::uint64_t offset, std::uint64_t size);

 private:
  void draw(int percent);

  const Screen& screen_;
  std::function<Clock::time_point()> now_;
  int files_per_pass_ = 0;  // 0: not shown
  int pass_ = -1;
  int shown_percent_ = -1;
  bool drawn_ = false;
  Clock::time_point drawn_at_;
};

}  // namespace veltrix
