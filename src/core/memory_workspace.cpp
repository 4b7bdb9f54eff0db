#include "core/memory_workspace.h"

#include <utility>

namespace veltrix {

namespace {
// The string's buffer: large enough that the writer's expansion of a whole
// block goes straight into it.
constexpr std::size_t kStringBuffer = 2 * kBlockSize + 64;
}  // namespace

MemoryWorkspace::MemoryWorkspace(std::string_view file, BlockLayout blocks, LoopForm form)
    : blocks_(blocks), form_(form), pass_input_(file) {}

ByteSource* MemoryWorkspace::open_input(Step step, int /*pass*/) {
  // Read in place: neither string changes before the step is closed.
  raw_in_.emplace(reads_pass_input(step) ? pass_input_ : last_output_, blocks_.source);
  in_.emplace(*raw_in_, form_);
  return &*in_;
}

ByteSink* MemoryWorkspace::open_output(Step /*step*/, int /*pass*/) {
  raw_out_.emplace(kStringBuffer);
  out_.emplace(*raw_out_, blocks_.sink == 0 ? kBlockSize : blocks_.sink, form_);
  return &*out_;
}

StepIo MemoryWorkspace::close_step(Step step, int pass) {
  in_.reset();
  raw_in_.reset();
  if (out_) {
    out_->flush();
    last_output_ = raw_out_->str();
    written_[static_cast<std::size_t>(step)][static_cast<std::size_t>(pass)] = last_output_.size();
    out_.reset();
    raw_out_.reset();
  }
  return {};
}

StepIo MemoryWorkspace::hand_over(int /*pass*/) {
  pass_input_ = std::move(last_output_);
  last_output_.clear();
  return {};
}

void MemoryWorkspace::closing_marker_missing(int /*pass*/) { closing_marker_missing_ = true; }

}  // namespace veltrix
