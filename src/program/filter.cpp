#include "program/filter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/chain.h"
#include "core/hints.h"
#include "core/text_choice.h"
#include "core/threaded_chain.h"
#include "core/wiped_block.h"
#include "program/file_stream.h"
#include "program/platform.h"
#include "program/progress.h"
#include "program/run_files.h"
#include "program/vector_cap.h"

namespace veltrix {

namespace {

constexpr const char* kStandardInput = "standard input";
constexpr const char* kStandardOutput = "standard output";

// What the filter holds in memory before it goes on in a temporary file.
constexpr std::size_t kHeldInMemory = 1024 * 1024;

// Bytes held until the run has succeeded: in memory up to a bound, the
// rest in a nameless temporary file made when it is first needed.
class HeldBytes {
 public:
  // False when the temporary file cannot be made or written.
  bool add(const unsigned char* data, std::size_t size) {
    if (spill_failed_) return false;
    if (!spill_.valid() && memory_.size() + size <= kHeldInMemory) {
      // Room for all it may hold, once: growing by doubling would copy it,
      // the old block and the new one held at once.
      if (memory_.empty()) memory_.reserve(kHeldInMemory);
      memory_.append(reinterpret_cast<const char*>(data), size);
      return true;
    }
    if (!spill_.valid()) spill_ = platform::nameless_temporary_file();
    spill_failed_ = !spill_.valid() || !spill_.write_all(data, size);
    return !spill_failed_;
  }
  bool failed() const { return spill_failed_; }
  // Everything held, from its start.
  std::unique_ptr<ByteSource> read_again();
  // Whether a read of what read_again() gave failed: what the chain then
  // made of the input (no scrambled text in it, say) cannot be trusted.
  bool read_again_failed() const { return read_again_failed_; }

  // Lets go of everything held, wiped.
  void discard() {
    wipe_secret(memory_.data(), memory_.size());
    std::string().swap(memory_);
    spill_.close();
  }
  HeldBytes() = default;
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  ~HeldBytes() { wipe_secret(memory_.data(), memory_.size()); }

  // Everything held, in order, to `out`; kReadFailed names the temporary.
  platform::Transfer write_to(platform::File& out) {
    if (!out.write_all(memory_.data(), memory_.size())) return platform::Transfer::kWriteFailed;
    if (!spill_.valid()) return platform::Transfer::kDone;
    if (!spill_.rewind()) return platform::Transfer::kReadFailed;
    return platform::copy_contents(spill_, out);
  }

 private:
  std::string memory_;
  platform::File spill_;
  bool spill_failed_ = false;
  bool read_again_failed_ = false;
};

// What HeldBytes holds, read again: the memory, then the temporary file
// from its start. A failed read ends it early and sets `failed`.
class HeldSource final : public ByteSource {
 public:
  HeldSource(std::string_view memory, platform::File* spill, bool* failed)
      : memory_(memory), spill_(spill), failed_(failed) {}
  HeldSource(const HeldSource&) = delete;
  HeldSource& operator=(const HeldSource&) = delete;
  ~HeldSource() override { wipe_secret(block_.get(), filled_); }

 protected:
  bool refill() override {
    if (!memory_done_) {
      memory_done_ = true;
      pos_ = reinterpret_cast<const unsigned char*>(memory_.data());
      end_ = pos_ + memory_.size();
      return true;
    }
    if (!spill_ || !spill_->valid()) return false;
    if (!rewound_ && !(rewound_ = spill_->rewind())) return !(*failed_ = true);
    const std::ptrdiff_t got = spill_->read(block_.get(), kFileIoSize);
    if (got < 0) *failed_ = true;
    if (got <= 0) return false;
    filled_ = std::max(filled_, static_cast<std::size_t>(got));
    pos_ = block_.get();
    end_ = pos_ + got;
    return true;
  }

 private:
  std::string_view memory_;
  platform::File* spill_;
  bool* failed_;
  bool memory_done_ = false, rewound_ = false;
  std::unique_ptr<unsigned char[]> block_{new unsigned char[kFileIoSize]};
  std::size_t filled_ = 0;  // how far a read ever filled the block
};

std::unique_ptr<ByteSource> HeldBytes::read_again() {
  return std::make_unique<HeldSource>(memory_, &spill_, &read_again_failed_);
}

// The chain's output, held.
class HeldSink final : public ByteSink {
 public:
  explicit HeldSink(HeldBytes& held) : held_(held) { set_buffer(buffer_.data(), kFileIoSize); }
  HeldSink(const HeldSink&) = delete;
  HeldSink& operator=(const HeldSink&) = delete;
  // What was written since the last drain is in the buffer too.
  ~HeldSink() override { buffer_.filled_up_to(kFileIoSize - room()); }

 protected:
  void drain(const unsigned char* data, std::size_t size) override {
    buffer_.filled_up_to(size);
    held_.add(data, size);
  }

 private:
  HeldBytes& held_;
  WipedBlock buffer_{kFileIoSize};
};

// What the file form shows between its steps, shown as the chain meets it.
// The chains of the passes tell it in turn, each from a thread of its own.
// The progress line follows the reading of standard input (where it is a
// file, whose size is known): the passes work on it all at once.
class Screens final : public ChainEvents {
 public:
  explicit Screens(Screen& screen) : screen_(screen), progress_(screen) {}
  void closing_marker_missing(int /*pass*/) override {
    screen_.show_caution(closing_marker_caution(), cut_short_hint());
  }
  void handed_over(int pass) override {
    screen_.show_banner();
    progress_.begin_pass(pass + 1);
  }
  Progress& progress() { return progress_; }
  void decoys_misfit(int /*pass*/) override { misfit_ = true; }
  void lines_changed(int /*pass*/) override { changed_ = true; }
  RunDoubts doubts() const { return {false, misfit_, changed_}; }

 private:
  Screen& screen_;
  Progress progress_;
  std::atomic<bool> misfit_{false};
  std::atomic<bool> changed_{false};
};

// Someone typing the text into the filter learns how to end it.
std::string reading_from_keyboard() {
  return "Reading the text from the keyboard: end it with " + std::string(platform::end_of_input_keys()) +
         " at the start of a line.\n";
}

RunFailure without_deletion(RunFailure failure) {
  failure.deletes = kNoDeletion;  // the filter names no file
  return failure;
}

// Standard input through the passes to its end. What they may want to
// read again they keep in `kept` (filter_options), which lets go of it
// once they no longer do.
std::optional<RunFailure> read_through(PassesInMemory& passes, HeldBytes& kept, const Screen& screen,
                                       Progress& progress) {
  platform::File in = platform::standard_input();
  if (!in.valid()) return read_failure(kStandardInput);
  if (platform::input_is_terminal()) screen.show_message(reading_from_keyboard());
  const std::uint64_t input_size = in.size();
  progress.start(input_size, 1);
  progress.begin_pass(0);
  WipedBlock block(kFileIoSize);
  for (std::uint64_t read = 0;;) {
    const std::ptrdiff_t got = in.read(block.data(), kFileIoSize);
    if (got < 0) return read_failure(kStandardInput);
    if (got == 0) return std::nullopt;
    const auto size = static_cast<std::size_t>(got);
    block.filled_up_to(size);
    progress.reading(0, read += size, input_size);
    // A refused text is read to its end all the same, as the writer
    // expects.
    passes.feed(block.data(), size);
    if (!passes.keeps_input()) kept.discard();
  }
}

ChainOptions filter_options(Screens& screens, HeldBytes& kept) {
  ChainOptions options;
  options.events = &screens;
  options.before_marker = BeforeMarker::kCallerKeeps;
  options.read_input_again = [&kept] { return kept.read_again(); };
  options.keep_input = [&kept](const unsigned char* data, std::size_t size) { return kept.add(data, size); };
  options.input_again_failed = [&kept] { return kept.read_again_failed(); };
  return options;
}

// The text through the passes into `out`; unscrambling first learns which
// text of the input to run.
std::optional<RunFailure> filter_through(Operation operation, const PassKeys& keys, Screen& screen, Screens& screens,
                                         const StageSettings& settings, ByteSink& out) {
  HeldBytes kept;
  const ChainOptions options = filter_options(screens, kept);
  // The passes in threads of their own, pass 0 in this one and the others
  // beside it, where the threads can be had.
  const std::unique_ptr<PassesInMemory> passes =
      passes_in_memory(direction_of(operation), keys, settings, out, options, true, kFilterRingBuffer);
  if (std::optional<RunFailure> failure = read_through(*passes, kept, screen, screens.progress())) {
    passes->abandon();
    return failure;
  }
  screen.show_banner();
  const Failure failure = passes->finish();
  // Once the passes are done, nothing keeps the input beside them.
  if (kept.failed()) return write_failure(platform::temporary_directory());
  if (kept.read_again_failed()) return read_failure(platform::temporary_directory());
  if (failure.failed()) return failure_of(operation, failure);
  return std::nullopt;
}

std::optional<RunFailure> filter(Operation operation, const PassKeys& keys, Screen& screen) {
  HeldBytes result;
  HeldSink out(result);
  const Random random = [] { return std::rand(); };
  const StageSettings settings{&random, vector_cap_of_run()};
  Screens screens(screen);
  if (auto failure = filter_through(operation, keys, screen, screens, settings, out)) return failure;
  if (result.failed()) return write_failure(platform::temporary_directory());

  platform::File stdout_file = platform::standard_output();
  const platform::Transfer written =
      stdout_file.valid() ? result.write_to(stdout_file) : platform::Transfer::kWriteFailed;
  if (auto not_written = transfer_failure(written, platform::temporary_directory(), kStandardOutput))
    return not_written;
  if (!stdout_file.close()) return write_failure(kStandardOutput);
  screen.show_banner();
  if (const std::string hint = outcome_hint({}, screens.doubts()); !hint.empty()) screen.show_hint(hint);
  return std::nullopt;
}

}  // namespace

std::optional<RunFailure> run_filter(Operation operation, const PassKeys& keys, Screen& screen) {
  if (operation == Operation::kInvalid) return invalid_command_failure();
  std::optional<RunFailure> failure = filter(operation, keys, screen);
  if (failure) return without_deletion(*failure);
  return std::nullopt;
}

}  // namespace veltrix
