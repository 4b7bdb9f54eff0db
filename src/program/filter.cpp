#include "program/filter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/chain.h"
#include "core/envelope.h"
#include "core/hints.h"
#include "program/file_stream.h"
#include "program/platform.h"
#include "program/progress.h"
#include "program/run_files.h"

namespace veltrix {

namespace {

constexpr const char* kStandardInput = "standard input";
constexpr const char* kStandardOutput = "standard output";

// What the filter holds in memory before it goes on in a temporary file.
constexpr std::size_t kHeldInMemory = 4 * 1024 * 1024;

// Bytes held until the run has succeeded: in memory up to a bound, the
// rest in a nameless temporary file made when it is first needed.
class HeldBytes {
 public:
  // False when the temporary file cannot be made or written.
  bool add(const unsigned char* data, std::size_t size) {
    if (spill_failed_) return false;
    if (!spill_.valid() && memory_.size() + size <= kHeldInMemory) {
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
    return platform::copy_in_blocks(spill_, out);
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
  ~HeldSource() override { wipe_secret(block_.get(), kFileIoSize); }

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
};

std::unique_ptr<ByteSource> HeldBytes::read_again() {
  return std::make_unique<HeldSource>(memory_, &spill_, &read_again_failed_);
}

// The chain's output, held.
class HeldSink final : public ByteSink {
 public:
  explicit HeldSink(HeldBytes& held) : held_(held) { set_buffer(buffer_.get(), kFileIoSize); }
  HeldSink(const HeldSink&) = delete;
  HeldSink& operator=(const HeldSink&) = delete;
  ~HeldSink() override { wipe_secret(buffer_.get(), kFileIoSize); }

 protected:
  void drain(const unsigned char* data, std::size_t size) override { held_.add(data, size); }

 private:
  HeldBytes& held_;
  std::unique_ptr<unsigned char[]> buffer_{new unsigned char[kFileIoSize]};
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
  bool decoys_did_not_fit() const { return misfit_; }

 private:
  Screen& screen_;
  Progress progress_;
  std::atomic<bool> misfit_{false};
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

// Standard input through the chain to its end. Unscrambling keeps what
// comes before the first opening marker line for reading again.
std::optional<RunFailure> read_through(Chain& chain, HeldBytes& before_marker, const Screen& screen,
                                       Progress& progress) {
  platform::File in = platform::standard_input();
  if (!in.valid()) return read_failure(kStandardInput);
  if (platform::input_is_terminal()) screen.show_message(reading_from_keyboard());
  const std::uint64_t input_size = in.size();
  progress.start(input_size, 1);
  progress.begin_pass(0);
  const std::unique_ptr<unsigned char[]> block(new unsigned char[kFileIoSize]);
  struct Wiped {
    explicit Wiped(unsigned char* wiped_block) : block(wiped_block) {}
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { wipe_secret(block, kFileIoSize); }
    unsigned char* block;
  } wiped(block.get());
  for (std::uint64_t read = 0;;) {
    const std::ptrdiff_t got = in.read(block.get(), kFileIoSize);
    if (got < 0) return read_failure(kStandardInput);
    if (got == 0) return std::nullopt;
    const auto size = static_cast<std::size_t>(got);
    progress.reading(0, read += size, input_size);
    if (chain.seeking_opening_marker() && !before_marker.add(block.get(), size))
      return write_failure(platform::temporary_directory());
    // A refused text is read to its end all the same, as the writer
    // expects.
    chain.feed(block.get(), size);
    if (!chain.seeking_opening_marker()) before_marker.discard();
  }
}

// Pieces of text from one pass's thread to the next, a few at a time: the
// writer waits while the queue is full.
class PieceQueue {
 public:
  PieceQueue() = default;
  PieceQueue(const PieceQueue&) = delete;
  PieceQueue& operator=(const PieceQueue&) = delete;
  // What an abandoned run left in it held text.
  ~PieceQueue() {
    for (std::vector<unsigned char>& piece : pieces_) wipe_secret(piece.data(), piece.size());
  }
  void push(const unsigned char* data, std::size_t size) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pieces_.size() < kPieces; });
    pieces_.emplace_back(data, data + size);
    changed_.notify_all();
  }
  // No more pieces; `abandoned`: the run has failed before this pass.
  void end(bool abandoned) {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    abandoned_ = abandoned;
    changed_.notify_all();
  }
  // The next piece; false once the queue has ended and is empty.
  bool pop(std::vector<unsigned char>& piece) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !pieces_.empty() || ended_; });
    if (pieces_.empty()) return false;
    piece = std::move(pieces_.front());
    pieces_.pop_front();
    changed_.notify_all();
    return true;
  }
  bool abandoned() {
    const std::lock_guard lock(mutex_);
    return abandoned_;
  }

 private:
  static constexpr std::size_t kPieces = 4;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<unsigned char>> pieces_;
  bool ended_ = false;
  bool abandoned_ = false;
};

class QueueSink final : public ByteSink {
 public:
  explicit QueueSink(PieceQueue& queue) : queue_(queue) { set_buffer(buffer_.get(), kBlockSize); }
  QueueSink(const QueueSink&) = delete;
  QueueSink& operator=(const QueueSink&) = delete;
  ~QueueSink() override { wipe_secret(buffer_.get(), kBlockSize); }

 protected:
  void drain(const unsigned char* data, std::size_t size) override { queue_.push(data, size); }

 private:
  PieceQueue& queue_;
  std::unique_ptr<unsigned char[]> buffer_{new unsigned char[kBlockSize]};
};

// Feeds a pass's chain from `in` until it ends, then finishes it unless an
// earlier pass failed, and ends `out` (if any) in turn.
Failure run_pass(Chain& chain, PieceQueue& in, PieceQueue* out) {
  std::vector<unsigned char> piece;
  while (in.pop(piece)) {
    chain.feed(piece.data(), piece.size());
    wipe_secret(piece.data(), piece.size());
  }
  const Failure failure = in.abandoned() ? Failure{} : chain.finish();
  if (out) out->end(in.abandoned() || failure.failed());
  return failure;
}

// The first failure in the order of the passes.
Failure first_of(const Failure (&failures)[kPasses]) {
  for (const Failure& failure : failures)
    if (failure.failed()) return failure;
  return {};
}

// Each pass in a thread of its own, joined by queues: the chain of pass 0
// here, fed from standard input, those of passes 1 and 2 beside it. Each
// chain finishes only after the one before it, so the screens come in the
// order of the passes. Nothing when the threads cannot be had.
std::optional<std::optional<RunFailure>> filter_in_threads(Operation operation, const PassKeys& keys, Screen& screen,
                                                           Screens& screens, const StageSettings& settings,
                                                           ByteSink& out) {
  PieceQueue after_first, after_second;
  QueueSink to_second(after_first), to_third(after_second);
  HeldBytes before_marker;
  auto options = [&](int pass) {
    ChainOptions chosen;
    chosen.events = &screens;
    chosen.before_marker = BeforeMarker::kCallerKeeps;
    chosen.read_input_again = [&before_marker] { return before_marker.read_again(); };
    chosen.first_pass = chosen.last_pass = pass;
    return chosen;
  };
  const Direction direction = direction_of(operation);
  Chain first(direction, keys, settings, to_second, options(0));
  Chain second(direction, keys, settings, to_third, options(1));
  Chain third(direction, keys, settings, out, options(2));
  Failure failures[kPasses];
  platform::Thread second_pass([&] { failures[1] = run_pass(second, after_first, &after_second); });
  platform::Thread third_pass([&] { failures[2] = run_pass(third, after_second, nullptr); });
  if (!second_pass.started() || !third_pass.started()) {
    after_first.end(true);
    after_second.end(true);  // for a third pass that started without the second
    return std::nullopt;
  }
  std::optional<RunFailure> failure = read_through(first, before_marker, screen, screens.progress());
  if (!failure) {
    screen.show_banner();
    failures[0] = first.finish();
  }
  after_first.end(failure || failures[0].failed());
  second_pass.join();
  third_pass.join();
  if (failure) return failure;
  if (before_marker.read_again_failed()) return read_failure(platform::temporary_directory());
  if (const Failure refused = first_of(failures); refused.failed()) return failure_of(operation, refused);
  return std::optional<RunFailure>{};
}

// The same in one thread, one chain.
std::optional<RunFailure> filter_in_one_thread(Operation operation, const PassKeys& keys, Screen& screen,
                                               Screens& screens, const StageSettings& settings, ByteSink& out) {
  HeldBytes before_marker;
  ChainOptions options;
  options.events = &screens;
  options.before_marker = BeforeMarker::kCallerKeeps;
  options.read_input_again = [&before_marker] { return before_marker.read_again(); };
  Chain chain(direction_of(operation), keys, settings, out, options);
  if (auto failure = read_through(chain, before_marker, screen, screens.progress())) return failure;
  screen.show_banner();
  const Failure failure = chain.finish();
  if (before_marker.read_again_failed()) return read_failure(platform::temporary_directory());
  if (failure.failed()) return failure_of(operation, failure);
  return std::nullopt;
}

// The decoys' random numbers, drawn from the standard generator before the
// passes start, in the order they take them: a pass draws all of its own
// before the next one sees any text, but from a thread of its own, and the
// generator's state may be each thread's (it is on Windows).
class NumbersDrawnInAdvance {
 public:
  NumbersDrawnInAdvance() {
    for (int& number : numbers_) number = std::rand();
  }
  int operator()() {
    const std::size_t at = next_++;
    return at < numbers_.size() ? numbers_[at] : std::rand();
  }

 private:
  static constexpr std::size_t kRandomRows = static_cast<std::size_t>(
      std::count_if(kDecoyTable.begin(), kDecoyTable.end(), [](const Decoy& row) { return row.digit < 0; }));
  std::array<int, kRandomRows> numbers_{};
  std::atomic<std::size_t> next_{0};
};

std::optional<RunFailure> filter(Operation operation, const PassKeys& keys, Screen& screen) {
  HeldBytes result;
  HeldSink out(result);
  NumbersDrawnInAdvance numbers;
  const Random random = [&numbers] { return numbers(); };
  const StageSettings settings{&random, kFastestLoops};
  Screens screens(screen);
  std::optional<std::optional<RunFailure>> threaded =
      filter_in_threads(operation, keys, screen, screens, settings, out);
  std::optional<RunFailure> failure =
      threaded ? std::move(*threaded) : filter_in_one_thread(operation, keys, screen, screens, settings, out);
  if (failure) return failure;
  if (result.failed()) return write_failure(platform::temporary_directory());

  platform::File stdout_file = platform::standard_output();
  switch (stdout_file.valid() ? result.write_to(stdout_file) : platform::Transfer::kWriteFailed) {
    case platform::Transfer::kDone: break;
    case platform::Transfer::kReadFailed: return read_failure(platform::temporary_directory());
    case platform::Transfer::kWriteFailed: return write_failure(kStandardOutput);
  }
  if (!stdout_file.close()) return write_failure(kStandardOutput);
  screen.show_banner();
  if (screens.decoys_did_not_fit()) screen.show_hint(wrong_password_hint());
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
