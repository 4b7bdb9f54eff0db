#include "core/memory_workspace.h"

#include <algorithm>
#include <utility>

namespace veltrix {

namespace {

// Buffers as large as the text needs, up to the usual block: a short text
// is not worth a quarter of a megabyte of buffers at every step.
constexpr std::size_t kSmallestBuffer = 256;
std::size_t buffer_for(std::size_t text_size) { return std::clamp(text_size, kSmallestBuffer, kBlockSize); }

// The string's buffer takes the writer's expansion of a whole buffer
// straight in.
std::size_t string_buffer_for(std::size_t writer_buffer) { return 2 * writer_buffer + 64; }

}  // namespace

MemoryWorkspace::MemoryWorkspace(std::string_view file, BlockLayout blocks, LoopForm form)
    : blocks_(blocks), form_(form), pass_input_(file) {}

ByteSource* MemoryWorkspace::open_input(Step step, int /*pass*/) {
  // Read in place: neither string changes before the step is closed.
  const std::string& text = reads_pass_input(step) ? pass_input_ : last_output_;
  raw_in_.emplace(text, blocks_.source);
  in_.emplace(*raw_in_, form_, buffer_for(text.size()));
  reading_size_ = text.size();
  return &*in_;
}

ByteSource* MemoryWorkspace::read_pass_input_again(Step /*step*/, int /*pass*/) {
  again_.reset();
  raw_again_.emplace(pass_input_, blocks_.source);
  again_.emplace(*raw_again_, form_, buffer_for(pass_input_.size()));
  return &*again_;
}

ByteSink* MemoryWorkspace::open_output(Step /*step*/, int /*pass*/) {
  const std::size_t buffer = blocks_.sink == 0 ? buffer_for(reading_size_) : blocks_.sink;
  raw_out_.emplace(string_buffer_for(buffer));
  out_.emplace(*raw_out_, buffer, form_);
  return &*out_;
}

Fault MemoryWorkspace::close_step(Step step, int pass) {
  in_.reset();
  raw_in_.reset();
  again_.reset();
  raw_again_.reset();
  if (out_) {
    out_->flush();
    last_output_ = raw_out_->str();
    written_[static_cast<std::size_t>(step)][static_cast<std::size_t>(pass)] = last_output_.size();
    out_.reset();
    raw_out_.reset();
  }
  return Fault::kNone;
}

Fault MemoryWorkspace::hand_over(int /*pass*/) {
  pass_input_ = std::move(last_output_);
  last_output_.clear();
  return Fault::kNone;
}

void MemoryWorkspace::closing_marker_missing(int /*pass*/) { closing_marker_missing_ = true; }

}  // namespace veltrix
