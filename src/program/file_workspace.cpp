#include "program/file_workspace.h"

#include <veltrix/veltrix.h>

#include "core/hints.h"

namespace veltrix {

namespace {

// Which of its pass's files `step` reads, counting from 0; the check reads
// before the first pass and counts for none.
int file_number(Operation operation, Step step) {
  int number = 0;
  for (Step in_pass : pass_steps(operation)) {
    if (in_pass == step) return number;
    ++number;
  }
  return -1;
}

}  // namespace

ByteSource* FileWorkspace::open_input(Step step, int /*pass*/) {
  const StepFiles& files = files_of(step);
  input_file_ = platform::open_run_file(name_of(files.input));
  if (!input_file_.valid()) return nullptr;
  FileSource::OnRead on_read;
  if (const int number = file_number(operation_, step); number >= 0 && progress_.shown())
    on_read = [this, number](std::uint64_t offset, std::uint64_t size) { progress_.reading(number, offset, size); };
  raw_input_.emplace(input_file_, std::move(on_read));
  input_.emplace(*raw_input_, form_);
  return &*input_;
}

// The pass input is the run's own work file: read again, it stays inside
// the run's files, and so does whatever the step makes of it.
ByteSource* FileWorkspace::read_pass_input_again(Step step, int /*pass*/) {
  end_read_again();
  again_file_ = platform::open_run_file(name_of(files_of(step).input));
  if (!again_file_.valid()) return nullptr;
  raw_again_.emplace(again_file_);
  again_.emplace(*raw_again_, form_);
  return &*again_;
}

void FileWorkspace::end_read_again() {
  if (raw_again_ && raw_again_->failed()) again_failed_ = true;
  again_.reset();
  raw_again_.reset();
  again_file_.close();
}

ByteSink* FileWorkspace::open_output(Step step, int /*pass*/) {
  const StepFiles& files = files_of(step);
  platform::NewFile made = platform::create_run_file(name_of(*files.output));
  if (made.creation == platform::Creation::kNotCreated) return nullptr;
  // A file that could not be made owner-only is gone again: writing it fails.
  output_file_ = std::move(made.file);
  raw_output_.emplace(output_file_, made.creation == platform::Creation::kNotOwnerOnly);
  output_.emplace(*raw_output_, kBlockSize, form_);
  return &*output_;
}

Fault FileWorkspace::close_step(Step /*step*/, int /*pass*/) {
  end_read_again();
  const bool read_failed = (raw_input_ && raw_input_->failed()) || again_failed_;
  again_failed_ = false;
  bool write_failed = false;
  input_.reset();
  raw_input_.reset();
  input_file_.close();
  if (output_) {
    output_->flush();
    write_failed = !raw_output_->finish();
    output_.reset();
    raw_output_.reset();
    if (!output_file_.close()) write_failed = true;
  }
  if (read_failed) return Fault::kReadFailed;
  return write_failed ? Fault::kWriteFailed : Fault::kNone;
}

void FileWorkspace::step_done(Step step, int /*pass*/) {
  const StepFiles& files = files_of(step);
  if (files.input_goes_when_done) platform::remove_run_file(name_of(files.input));
}

Fault FileWorkspace::hand_over(int /*pass*/) {
  if (!platform::rename_run_file(name_of(pass_result(operation_)), name_of(pass_input(operation_))))
    return Fault::kWriteFailed;
  screen_.show_banner();
  return Fault::kNone;
}

void FileWorkspace::closing_marker_missing(int /*pass*/) {
  screen_.show_caution(closing_marker_caution(), cut_short_hint());
}

}  // namespace veltrix
