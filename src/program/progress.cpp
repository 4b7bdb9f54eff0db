#include "program/progress.h"

#include <algorithm>

#include "core/pass_keys.h"

namespace veltrix {

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
}  // namespace

std::string progress_text(int pass, int percent) {
  const std::string number = std::to_string(std::clamp(percent, 0, 100));
  const std::string right_aligned = std::string(3 - number.size(), ' ') + number;
  return "Pass " + std::to_string(pass + 1) + " of " + std::to_string(kPasses) + ": " + right_aligned + "%";
}

void Progress::start(std::uint64_t input_size, int files_per_pass) {
  if (screen_.is_terminal() && input_size > kProgressThreshold) files_per_pass_ = files_per_pass;
}

void Progress::begin_pass(int pass) {
  if (!shown()) return;
  pass_ = pass;
  shown_percent_ = -1;
  draw(0);
}

void Progress::reading(int file, std::uint64_t offset, std::uint64_t size) {
  if (!shown() || pass_ < 0 || size == 0) return;
  const double part = std::min(1.0, static_cast<double>(offset) / static_cast<double>(size));
  const int done = std::min(file, files_per_pass_ - 1);
  draw(static_cast<int>(100.0 * (done + part) / files_per_pass_));
}

// A pass that is over within a tenth of a second of the last redraw may
// show no line at all; the first pass always starts with one.
void Progress::draw(int percent) {
  if (percent == shown_percent_) return;
  const Clock::time_point now = now_();
  if (drawn_ && now - drawn_at_ < kRedrawInterval) return;
  drawn_ = true;
  drawn_at_ = now;
  shown_percent_ = percent;
  // The line stays without a line break: every message that may follow
  // starts with its own, and the next banner clears the screen.
  screen_.show("\r");
  screen_.show(progress_text(pass_, percent));
}

}  // namespace veltrix
