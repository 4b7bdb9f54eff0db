#include "screen/progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "driver/platform.h"
#include "stages/textfile.h"

namespace veltrix {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kPasses = 3;
// The files a pass reads one after another, each counted as an equal share
// of the pass: scrambling reads the work file, "ps1.scr", "ps2.scr" and
// "ps3.scr"; unscrambling "scwork.SCR", "psx.usr", "ps0.usr", "ps1.usr"
// and "ps2.usr".
constexpr int kScrambleFiles = 4;
constexpr int kUnscrambleFiles = 5;

struct Progress {
  int files_per_pass = 1;
  int pass = -1;  // none running
  // The file being read, told apart by device and inode: a stage's input
  // was created while the one before it was still open, so two in a row
  // never share an inode.
  bool have_file = false;
  dev_t device = 0;
  ino_t inode = 0;
  int files_done = 0;
  int shown_percent = -1;
  bool drawn = false;
  Clock::time_point drawn_at;
};

Progress progress;

void draw(int percent) {
  if (percent == progress.shown_percent) return;
  const Clock::time_point now = Clock::now();
  if (progress.drawn && now - progress.drawn_at < kRedrawInterval) return;
  progress.drawn = true;
  progress.drawn_at = now;
  progress.shown_percent = percent;
  // The line stays without a line break: every message that may follow
  // starts with its own, and the next banner clears the screen.
  std::fputc('\r', stdout);
  std::fputs(progress_text(progress.pass, percent).c_str(), stdout);
  std::fflush(stdout);
}

void on_block(int fd) {
  if (progress.pass < 0) return;
  struct stat info;
  if (::fstat(fd, &info) != 0 || info.st_size <= 0) return;
  if (!progress.have_file || info.st_dev != progress.device || info.st_ino != progress.inode) {
    if (progress.have_file) ++progress.files_done;
    progress.have_file = true;
    progress.device = info.st_dev;
    progress.inode = info.st_ino;
  }
  const off_t offset = ::lseek(fd, 0, SEEK_CUR);
  if (offset < 0) return;
  const double part = std::min(1.0, static_cast<double>(offset) / static_cast<double>(info.st_size));
  const int done = std::min(progress.files_done, progress.files_per_pass - 1);
  draw(static_cast<int>(100.0 * (done + part) / progress.files_per_pass));
}

}  // namespace

void start_progress(const char* work_file, bool scrambling) {
  struct stat info;
  if (!platform::output_is_terminal() || ::stat(work_file, &info) != 0) return;
  if (static_cast<std::uintmax_t>(info.st_size) <= kProgressThreshold) return;
  progress.files_per_pass = scrambling ? kScrambleFiles : kUnscrambleFiles;
  on_block_read = on_block;
}

void progress_pass(int pass) {
  if (on_block_read != on_block) return;
  progress.pass = pass;
  progress.have_file = false;
  progress.files_done = 0;
  progress.shown_percent = -1;
  draw(0);
}

std::string progress_text(int pass, int percent) {
  char text[32];
  std::snprintf(text, sizeof text, "Pass %d of %d: %3d%%", pass + 1, kPasses, std::clamp(percent, 0, 100));
  return text;
}

}  // namespace veltrix
