#include "program/filter.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "core/chain.h"
#include "program/file_stream.h"
#include "program/platform.h"
#include "program/run_files.h"

namespace veltrix {

namespace {

constexpr std::string_view kInvalidCommand = "\nERROR - Invalid Command.\n\n";
constexpr const char* kStandardInput = "standard input";
constexpr const char* kStandardOutput = "standard output";
constexpr const char* kTemporaryFile = "a temporary file of the run's own";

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
  // Lets go of everything held.
  void discard() {
    std::string().swap(memory_);
    spill_.close();
  }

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
};

// The chain's output, held.
class HeldSink final : public ByteSink {
 public:
  explicit HeldSink(HeldBytes& held) : held_(held) { set_buffer(buffer_.get(), kFileIoSize); }

 protected:
  void drain(const unsigned char* data, std::size_t size) override { held_.add(data, size); }

 private:
  HeldBytes& held_;
  std::unique_ptr<unsigned char[]> buffer_{new unsigned char[kFileIoSize]};
};

// What the file form shows between its steps, shown as the chain meets it.
class Screens final : public ChainEvents {
 public:
  explicit Screens(Screen& screen) : screen_(screen) {}
  void closing_marker_missing(int /*pass*/) override { screen_.show_caution(closing_marker_caution()); }
  void handed_over(int /*pass*/) override { screen_.show_banner(); }

 private:
  Screen& screen_;
};

RunFailure without_deletion(RunFailure failure) {
  failure.deletes = kNoDeletion;  // the filter names no file
  return failure;
}

// Standard input through the chain to its end. Unscrambling keeps what
// comes before the first opening marker line for reading again.
std::optional<RunFailure> read_through(Chain& chain, HeldBytes& before_marker) {
  platform::File in = platform::standard_input();
  if (!in.valid()) return read_failure(kStandardInput);
  const std::unique_ptr<unsigned char[]> block(new unsigned char[kFileIoSize]);
  for (;;) {
    const std::ptrdiff_t got = in.read(block.get(), kFileIoSize);
    if (got < 0) return read_failure(kStandardInput);
    if (got == 0) return std::nullopt;
    const auto size = static_cast<std::size_t>(got);
    if (chain.seeking_opening_marker() && !before_marker.add(block.get(), size)) return write_failure(kTemporaryFile);
    // A refused text is read to its end all the same, as the writer
    // expects.
    chain.feed(block.get(), size);
    if (!chain.seeking_opening_marker()) before_marker.discard();
  }
}

std::optional<RunFailure> filter(Operation operation, const PassKeys& keys, Screen& screen) {
  HeldBytes result, before_marker;
  HeldSink out(result);
  Screens screens(screen);
  const Random random = [] { return std::rand(); };
  Chain chain(direction_of(operation), keys, {&random, kFastestLoops}, out, &screens,
              Chain::BeforeMarker::kCallerKeeps);
  if (auto failure = read_through(chain, before_marker)) return failure;
  screen.show_banner();
  if (const Failure failure = chain.finish(); failure.failed()) return failure_of(operation, failure);
  if (result.failed()) return write_failure(kTemporaryFile);

  platform::File stdout_file = platform::standard_output();
  switch (stdout_file.valid() ? result.write_to(stdout_file) : platform::Transfer::kWriteFailed) {
    case platform::Transfer::kDone: break;
    case platform::Transfer::kReadFailed: return read_failure(kTemporaryFile);
    case platform::Transfer::kWriteFailed: return write_failure(kStandardOutput);
  }
  if (!stdout_file.close()) return write_failure(kStandardOutput);
  screen.show_banner();
  return std::nullopt;
}

}  // namespace

std::optional<RunFailure> run_filter(Operation operation, const PassKeys& keys, Screen& screen) {
  if (operation == Operation::kInvalid) return RunFailure{std::string(kInvalidCommand), true, kNoDeletion};
  std::optional<RunFailure> failure = filter(operation, keys, screen);
  if (failure) return without_deletion(*failure);
  return std::nullopt;
}

}  // namespace veltrix
