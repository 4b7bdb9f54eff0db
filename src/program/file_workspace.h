// The pipeline's workspace over the run's files in the current directory:
// every step reads and writes the files the run's chain names for it, in
// text mode, and a step's input temporary goes once the step is done.
#pragma once

#include <optional>

#include "core/pipeline.h"
#include "core/text_mode.h"
#include "program/command_line.h"
#include "program/file_stream.h"
#include "program/platform.h"
#include "program/progress.h"
#include "program/run_files.h"
#include "program/screen.h"

namespace veltrix {

class FileWorkspace final : public Workspace {
 public:
  FileWorkspace(Operation operation, Screen& screen, Progress& progress, LoopForm form = kFastestLoops)
      : operation_(operation), screen_(screen), progress_(progress), form_(form) {}

  void begin_pass(int pass) override { progress_.begin_pass(pass); }
  ByteSource* open_input(Step step, int pass) override;
  ByteSource* read_pass_input_again(Step step, int pass) override;
  ByteSink* open_output(Step step, int pass) override;
  Fault close_step(Step step, int pass) override;
  void step_done(Step step, int pass) override;
  Fault hand_over(int pass) override;
  void closing_marker_missing(int pass) override;
  void decoys_misfit(int /*pass*/) override { decoys_misfit_ = true; }
  void lines_changed(int /*pass*/) override { lines_changed_ = true; }

  // Whether some pass found decoys its key does not write.
  bool decoys_did_not_fit() const { return decoys_misfit_; }
  // Whether the text's lines were changed on the way.
  bool lines_were_changed() const { return lines_changed_; }

 private:
  void end_read_again();

  Operation operation_;
  Screen& screen_;
  Progress& progress_;
  LoopForm form_;  // the cap on the text-file loops' level
  platform::File input_file_, output_file_;
  std::optional<FileSource> raw_input_;
  std::optional<TextModeSource> input_;
  platform::File again_file_;
  std::optional<FileSource> raw_again_;
  std::optional<TextModeSource> again_;
  bool again_failed_ = false;  // a read again of this step
  std::optional<FileSink> raw_output_;
  std::optional<TextModeSink> output_;
  bool decoys_misfit_ = false;
  bool lines_changed_ = false;
};

}  // namespace veltrix
