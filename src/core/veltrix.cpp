// The library's interface: the chain of the passes in memory.
#include <veltrix/veltrix.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "core/alphabet.h"
#include "core/chain.h"
#include "core/envelope.h"
#include "core/hints.h"
#include "core/line_assembly.h"
#include "core/pass_keys.h"
#include "core/pipeline.h"
#include "core/substitution.h"
#include "core/text_choice.h"
#include "core/text_mode.h"
#include "core/threaded_chain.h"

namespace veltrix {

namespace {

// Hands the chain's output on in pieces of its buffer, or of the buffers
// of the last pass in threads as they stand.
class OutputSink final : public BufferTakingSink {
 public:
  // The buffer is written before it is read, as every sink's is; zeroing it
  // too would cost a small text a second pass over 64 KiB.
  explicit OutputSink(const Output& output)  // NOLINT(cppcoreguidelines-pro-type-member-init)
      : output_(output) {
    set_buffer(buffer_, sizeof buffer_);
  }
  // The buffer held text, as far as it was ever filled.
  ~OutputSink() override { wipe_secret(buffer_, std::max(filled_, sizeof buffer_ - room())); }
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

 protected:
  void drain(const unsigned char* data, std::size_t size) override {
    filled_ = std::max(filled_, size);
    output_(std::string_view(reinterpret_cast<const char*>(data), size));
  }
  void took(const unsigned char* data, std::size_t size) override {
    output_(std::string_view(reinterpret_cast<const char*>(data), size));
  }

 private:
  const Output& output_;
  std::size_t filled_ = 0;
  unsigned char buffer_[kBlockSize];
};

constexpr std::size_t kUnknown = 256;  // a byte of any value
using ByteCounts = std::array<std::uint64_t, kUnknown + 1>;

// How often each byte value occurs in `text`. Prose repeats a few bytes
// (the space, 'e') so often that one table would wait on its own last
// increment at every byte; four tables, each taking every fourth byte,
// keep those waits apart.
ByteCounts byte_counts(std::string_view text) {
  ByteCounts counts{};
  // Small enough that a 32-bit count cannot overflow.
  constexpr std::size_t kRun = std::size_t{1} << 30;
  for (std::size_t run = 0; run < text.size(); run += kRun) {
    const std::string_view part = text.substr(run, kRun);
    std::array<std::array<std::uint32_t, 256>, 4> tables{};
    const auto* bytes = reinterpret_cast<const unsigned char*>(part.data());
    std::size_t at = 0;
    for (; at + 4 <= part.size(); at += 4) {
      ++tables[0][bytes[at]];
      ++tables[1][bytes[at + 1]];
      ++tables[2][bytes[at + 2]];
      ++tables[3][bytes[at + 3]];
    }
    for (; at < part.size(); ++at) ++tables[0][bytes[at]];
    for (const auto& table : tables)
      for (std::size_t c = 0; c < 256; ++c) counts[c] += table[c];
  }
  return counts;
}

// The bytes of a text file as the program reads it, counted: up to its
// first Ctrl-Z. A long text is counted in parts side by side, each part
// looking for a Ctrl-Z of its own: counting runs at a few GB/s, which
// would otherwise hold up the passes of a long text by a tenth of their
// time.
struct PartCount {
  ByteCounts counts{};
  bool ends_text = false;  // the part holds a Ctrl-Z: nothing after it counts
};

ByteCounts text_byte_counts(std::string_view plain) {
  constexpr std::size_t kParts = 8;
  // A part of this size takes several times as long to count as its
  // thread takes to start.
  constexpr std::size_t kLeastPart = 1024 * 1024;
  const std::size_t parts = threads_available() ? std::clamp<std::size_t>(plain.size() / kLeastPart, 1, kParts) : 1;
  const std::size_t part_size = (plain.size() + parts - 1) / parts;
  std::array<PartCount, kParts> counted{};
  run_side_by_side(parts, [&](std::size_t part) {
    const std::string_view own = plain.substr(std::min(part * part_size, plain.size()), part_size);
    const std::size_t end = own.find(static_cast<char>(kCtrlZ));
    counted[part] = {byte_counts(own.substr(0, end)), end != std::string_view::npos};
  });
  ByteCounts counts{};
  for (const PartCount& part : counted) {
    for (std::size_t c = 0; c < counts.size(); ++c) counts[c] += part.counts[c];
    if (part.ends_text) break;
  }
  return counts;
}

// A scrambled file is never longer than this for `plain` under `keys`:
// the byte counts of the text, carried through each pass's encoding, its
// line breaks and its envelope. Decoys are taken at their most costly, as
// bytes that code as two bytes of the same kind in every later pass and
// end as a line break.
std::uint64_t scrambled_size_bound(std::string_view plain, const PassKeys& keys) {
  ByteCounts counts = text_byte_counts(plain);
  counts['\r'] = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    const Encoder encoder(working_alphabet(keys[pass]), keys[pass]);
    ByteCounts coded{};
    for (std::size_t c = 0; c < 256; ++c)
      for (int k = 0; k < encoder.codes()[c].size; ++k) coded[encoder.codes()[c].bytes[k]] += counts[c];
    coded[kUnknown] += 2 * counts[kUnknown];
    std::uint64_t body = 0;
    for (std::uint64_t n : coded) body += n;
    const std::uint64_t full_lines = body < kFirstLineLength ? 0 : 1 + (body - kFirstLineLength) / kLineLength;
    const std::uint64_t in_full_lines = full_lines == 0 ? 0 : kFirstLineLength + kLineLength * (full_lines - 1);
    coded['\n'] += full_lines + (body > in_full_lines ? 1 : 0);
    for (char c : kMarkerLine) coded[static_cast<unsigned char>(c)] += 2;
    coded[kUnknown] += kDecoyRows / kPasses + 1;
    counts = coded;
  }
  std::uint64_t size = counts['\n'] + counts[kUnknown];  // each line break's carriage return
  for (std::uint64_t n : counts) size += n;
  return size;
}

// Below this, starting the threads costs more than they give.
constexpr std::size_t kWorthThreads = 1024 * 1024;

// An empty input still has buffers of the least size.
std::size_t input_size_hint(std::string_view input) { return std::max<std::size_t>(input.size(), 1); }

}  // namespace

std::string_view message(Error error) {
  switch (error) {
    case Error::kNone: return "";
    case Error::kPasswordLength: return "\nERROR - Password MUST be 8 digits!\n\n";
    case Error::kPasswordNotNumeric: return "\nERROR - Password MUST be numeric!\n\n";
    case Error::kTooSmall: return "ERROR - File is too small to encode.\n\n";
    case Error::kNotEncodable: return "ERROR - Cannot effectively encode this file.\n\n";
    case Error::kMarkerMissing: return "\n\nERROR - Cannot find '-=Quorvanel ][=-' marker.\n\n";
  }
  return "";
}

std::string_view closing_marker_caution() { return "\n\nCAUTION: End-of-file mark NOT found.\n\n"; }

// One run in pieces, either direction; the password checked first.
struct RunInPieces : ChainEvents {
  // `whole_input`: the whole input, where the caller has it, so that the
  // chain need keep none of it.
  // A long text (the whole of which is known) runs its passes in threads.
  // `ring_buffer`: the size of the buffers between passes in threads.
  RunInPieces(Direction run_direction, std::string_view password, Random random_numbers, Output output_pieces,
              LoopForm cap, std::optional<std::string_view> whole_input = std::nullopt,
              std::size_t ring_buffer = kRingBuffer)
      : direction(run_direction),
        password_error(check_password(password)),
        random(std::move(random_numbers)),
        output(std::move(output_pieces)) {
    if (password_error != Error::kNone) return;
    keys = std::make_unique<PassKeys>(password);
    ChainOptions options;
    options.events = this;
    const StageSettings settings{&random, cap};
    bool worth_threads = false;
    if (whole_input) {
      options.before_marker = BeforeMarker::kCallerKeeps;
      options.read_input_again = [input = *whole_input] { return std::make_unique<MemorySource>(input); };
      options.size_hint = input_size_hint(*whole_input);
      worth_threads = whole_input->size() >= kWorthThreads && threads_available();
    }
    passes = passes_in_memory(direction, *keys, settings, sink, options, worth_threads, ring_buffer);
  }
  void closing_marker_missing(int /*pass*/) override { caution = true; }
  void decoys_misfit(int /*pass*/) override { misfit = true; }
  void lines_changed(int /*pass*/) override { changed = true; }

  bool feed(std::string_view piece) {
    return passes && passes->feed(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  }
  Outcome finish() {
    if (!passes) return {password_error, false};
    // The threads are joined once finish() returns: what they told is
    // seen here.
    const Failure failure = passes->finish();
    passes.reset();
    std::string hint =
        direction == Direction::kScramble ? failure_hint(failure) : outcome_hint(failure, {caution, misfit, changed});
    return {failure.refusal, caution, std::move(hint)};
  }

  Direction direction;
  Error password_error;
  Random random;
  Output output;
  OutputSink sink{output};
  std::unique_ptr<PassKeys> keys;
  std::unique_ptr<PassesInMemory> passes;
  bool caution = false;
  bool misfit = false;
  bool changed = false;
};

struct Scrambler::State : RunInPieces {
  using RunInPieces::RunInPieces;
};
struct Unscrambler::State : RunInPieces {
  using RunInPieces::RunInPieces;
};

Scrambler::Scrambler(std::string_view password, Random random, Output output, VectorLevel cap)
    : state_(std::make_unique<State>(Direction::kScramble, password, std::move(random), std::move(output), cap)) {}
Scrambler::~Scrambler() = default;
Scrambler::Scrambler(Scrambler&&) noexcept = default;
Scrambler& Scrambler::operator=(Scrambler&&) noexcept = default;
bool Scrambler::feed(std::string_view piece) { return state_->feed(piece); }
Outcome Scrambler::finish() { return state_->finish(); }

Unscrambler::Unscrambler(std::string_view password, Output output, VectorLevel cap)
    : state_(std::make_unique<State>(Direction::kUnscramble, password, nullptr, std::move(output), cap)) {}
Unscrambler::~Unscrambler() = default;
Unscrambler::Unscrambler(Unscrambler&&) noexcept = default;
Unscrambler& Unscrambler::operator=(Unscrambler&&) noexcept = default;
bool Unscrambler::feed(std::string_view piece) { return state_->feed(piece); }
Outcome Unscrambler::finish() { return state_->finish(); }

namespace {

Outcome run_whole(Direction direction, std::string_view input, std::string_view password, const Random& random,
                  const Output& output, VectorLevel cap, std::size_t ring_buffer) {
  RunInPieces run(direction, password, random, output, cap, input, ring_buffer);
  run.feed(input);
  return run.finish();
}

}  // namespace

// What these calls hold besides the input is their rings: they take the
// filter's larger buffers, which give a long run the same speed as the
// filter's. The calls into a string keep the small ones, beside the
// result they hold.
Outcome scramble_to(std::string_view plain, std::string_view password, const Random& random, const Output& output,
                    VectorLevel cap) {
  return run_whole(Direction::kScramble, plain, password, random, output, cap, kFilterRingBuffer);
}

Outcome unscramble_to(std::string_view scrambled, std::string_view password, const Output& output, VectorLevel cap) {
  return run_whole(Direction::kUnscramble, scrambled, password, nullptr, output, cap, kFilterRingBuffer);
}

Scrambled scramble(std::string_view plain, std::string_view password, const Random& random, VectorLevel cap) {
  Scrambled result;
  // A short text is not worth working out its bound.
  constexpr std::size_t kWorthABound = 256 * 1024;
  if (plain.size() >= kWorthABound && check_password(password) == Error::kNone) {
    const PassKeys keys(password);
    const std::uint64_t bound = scrambled_size_bound(plain, keys);
    if (bound <= result.text.max_size()) result.text.reserve(static_cast<std::size_t>(bound));
  }
  Outcome outcome = run_whole(
      Direction::kScramble, plain, password, random, [&](std::string_view piece) { result.text.append(piece); }, cap,
      kRingBuffer);
  result.error = outcome.error;
  result.hint = std::move(outcome.hint);
  if (!result.ok()) std::string().swap(result.text);
  return result;
}

// Nothing a pass does makes its text longer: a plain text is never longer
// than the file it came from. The caller's string can be read again, so
// the chain keeps none of it.
Unscrambled unscramble(std::string_view scrambled, std::string_view password, VectorLevel cap) {
  Unscrambled result;
  if (check_password(password) == Error::kNone) result.text.reserve(scrambled.size());
  Outcome outcome = run_whole(
      Direction::kUnscramble, scrambled, password, nullptr, [&](std::string_view piece) { result.text.append(piece); },
      cap, kRingBuffer);
  result.error = outcome.error;
  result.closing_marker_missing = outcome.closing_marker_missing;
  result.hint = std::move(outcome.hint);
  if (!result.ok()) std::string().swap(result.text);
  return result;
}

}  // namespace veltrix
