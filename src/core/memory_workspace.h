// The passes in memory. Every step's output is kept as a text file would
// hold it and read back as a text file is read, so a text takes the very
// path it takes through the program's files.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/byte_loops.h"
#include "core/byte_stream.h"
#include "core/pipeline.h"
#include "core/text_mode.h"

namespace veltrix {

// How the steps meet their input and output: the raw source's blocks and
// the writer's buffer, in bytes; 0 for the whole input in one block and the
// usual buffer. Small blocks bring every boundary case (an escape, a line
// piece, a CR LF cut in two) to any text.
struct BlockLayout {
  std::size_t source = 0;
  std::size_t sink = 0;
};

class MemoryWorkspace final : public Workspace {
 public:
  // `file`: the bytes the run starts from, as the user's file holds them.
  explicit MemoryWorkspace(std::string_view file, BlockLayout blocks = {}, LoopForm form = kFastestLoops);

  // The file the last step wrote: after a run without failure, the result.
  const std::string& last_output() const { return last_output_; }
  // The size of the file `step` wrote in `pass`.
  std::size_t bytes_written(Step step, int pass) const {
    return written_[static_cast<std::size_t>(step)][static_cast<std::size_t>(pass)];
  }
  // Whether some pass found no closing marker line.
  bool closing_marker_was_missing() const { return closing_marker_missing_; }
  // Whether some pass found decoys its key does not write.
  bool decoys_did_not_fit() const { return decoys_misfit_; }
  // Whether the text's lines were changed on the way.
  bool lines_were_changed() const { return lines_changed_; }

  ByteSource* open_input(Step step, int pass) override;
  ByteSource* read_pass_input_again(Step step, int pass) override;
  ByteSink* open_output(Step step, int pass) override;
  Fault close_step(Step step, int pass) override;
  Fault hand_over(int pass) override;
  void closing_marker_missing(int pass) override;
  void decoys_misfit(int /*pass*/) override { decoys_misfit_ = true; }
  void lines_changed(int /*pass*/) override { lines_changed_ = true; }

 private:
  BlockLayout blocks_;
  LoopForm form_;
  std::string pass_input_;
  std::string last_output_;
  std::size_t reading_size_ = 0;  // of the open step's input
  std::optional<MemorySource> raw_in_;
  std::optional<TextModeSource> in_;
  std::optional<MemorySource> raw_again_;
  std::optional<TextModeSource> again_;
  std::optional<StringSink> raw_out_;
  std::optional<TextModeSink> out_;
  std::array<std::array<std::size_t, kPasses>, kSteps> written_{};
  bool closing_marker_missing_ = false;
  bool decoys_misfit_ = false;
  bool lines_changed_ = false;
};

}  // namespace veltrix
