#include "core/text_choice.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/text_mode.h"

namespace veltrix {

namespace {

// A mail holds no more texts than this worth trying; the rest of a
// message with more is never tried.
constexpr std::size_t kMostCandidates = 64;

// While the later passes still look at their starts, the judge takes the
// text in pieces this small, so that it stops soon after they have seen
// them, however much of the text it is given at once; then, with only the
// first stage left to feed, in larger ones.
constexpr std::size_t kSliceWhileStarting = 256;
constexpr std::size_t kSliceOfFirstStage = 16 * 1024;

ChainOptions judge_options() {
  ChainOptions options;
  options.before_marker = BeforeMarker::kCallerKeeps;  // and nothing to read again: no look inside a mail
  options.size_hint = kSliceWhileStarting / 2;         // links of the least size
  options.eager = true;
  return options;
}

// The input read again, as a text file reads it: the text the reads of
// the choice are made of.
class TextAgain {
 public:
  explicit TextAgain(std::function<std::unique_ptr<ByteSource>()> raw, LoopForm form)
      : raw_(std::move(raw)), form_(form) {}
  ByteSource* read() {
    text_.reset();
    source_ = raw_();
    if (!source_) return nullptr;
    text_.emplace(*source_, form_);
    return &*text_;
  }

 private:
  std::function<std::unique_ptr<ByteSource>()> raw_;
  LoopForm form_;
  std::unique_ptr<ByteSource> source_;
  std::optional<TextModeSource> text_;
};

// The first of `candidates` from `from` on that opens, and failing that
// the first that opens with changed lines.
struct Opener {
  std::optional<std::size_t> opens, opens_changed;
};
Opener first_opener(const ReadAgain& read_again, const std::vector<FoundText>& candidates, std::size_t from,
                    const PassKeys& keys, const StageSettings& settings, bool& read_failed) {
  Opener found;
  for (std::size_t i = from; i < candidates.size(); ++i) {
    ByteSource* message = read_again();
    if (!message) {
      read_failed = true;
      return found;
    }
    const Opening opening = opening_of(*message, candidates[i], keys, settings);
    if (opening == Opening::kOpens) {
      found.opens = i;
      return found;
    }
    if (opening == Opening::kOpensChanged && !found.opens_changed) found.opens_changed = i;
  }
  return found;
}

std::vector<FoundText> candidates_of(const ReadAgain& read_again, bool& read_failed) {
  ByteSource* message = read_again();
  if (!message) {
    read_failed = true;
    return {};
  }
  return find_scrambled_texts(*message, kMostCandidates);
}

}  // namespace

OpeningJudge::OpeningJudge(const PassKeys& keys, const StageSettings& settings)
    : passes_(Direction::kUnscramble, keys, {nullptr, settings.form}, nowhere_, judge_options()) {}

Opening OpeningJudge::feed(const unsigned char* data, std::size_t size) {
  while (verdict_ == Opening::kUndecided && size > 0) {
    const std::size_t slice = std::min(size, first_stage_only_ ? kSliceOfFirstStage : kSliceWhileStarting);
    passes_.feed(data, slice);
    data += slice;
    size -= slice;
    verdict_ = judge_starts();
  }
  return verdict_;
}

Opening OpeningJudge::judge_starts() {
  const PassStarts starts = passes_.pass_starts();
  if (starts.decoys_misfit) return Opening::kDoesNotOpen;
  if (starts.first_judged && starts.later_judged)
    return starts.lines_changed ? Opening::kOpensChanged : Opening::kOpens;
  // The first pass has read all of its start that counts: what it has
  // still to give the later ones is what finishing it gives them.
  if (starts.first_judged) return finish();
  if (starts.later_judged && !first_stage_only_) {
    passes_.feed_first_stage_only();
    first_stage_only_ = true;
  }
  return Opening::kUndecided;
}

Opening OpeningJudge::finish() {
  if (verdict_ != Opening::kUndecided) return verdict_;
  const Failure failure = passes_.finish();
  if (failure.refusal == Error::kMarkerMissing && failure.pass == 0) return verdict_ = Opening::kNoMarker;
  const PassStarts starts = passes_.pass_starts();
  if (failure.failed() || starts.decoys_misfit) return verdict_ = Opening::kDoesNotOpen;
  return verdict_ = starts.lines_changed ? Opening::kOpensChanged : Opening::kOpens;
}

Opening opening_of(ByteSource& message, const FoundText& where, const PassKeys& keys, const StageSettings& settings) {
  OpeningJudge judge(keys, settings);
  FoundTextSource text(message, where);
  for (std::size_t n = 0; (n = text.next_block()) != 0; text.consume(n))
    if (const Opening opening = judge.feed(text.data(), n); opening != Opening::kUndecided) return opening;
  return judge.finish();
}

std::optional<FoundText> later_text_to_run(const ReadAgain& read_again, Opening first, const PassKeys& keys,
                                           const StageSettings& settings, bool& read_failed) {
  const std::vector<FoundText> candidates = candidates_of(read_again, read_failed);
  // The first of them is the text the run started from.
  const Opener later = first_opener(read_again, candidates, 1, keys, settings, read_failed);
  if (later.opens) return candidates[*later.opens];
  if (first == Opening::kOpensChanged || !later.opens_changed) return std::nullopt;
  return candidates[*later.opens_changed];
}

std::optional<FoundText> text_inside_mail(const ReadAgain& read_again, const PassKeys& keys,
                                          const StageSettings& settings, bool& read_failed) {
  const std::vector<FoundText> candidates = candidates_of(read_again, read_failed);
  if (candidates.empty()) return std::nullopt;
  if (candidates.size() == 1) return candidates.front();
  const Opener opener = first_opener(read_again, candidates, 0, keys, settings, read_failed);
  return candidates[opener.opens.value_or(opener.opens_changed.value_or(0))];
}

ChosenTextChain::ChosenTextChain(const PassKeys& keys, const StageSettings& settings, const ChainOptions& options,
                                 MakePasses make)
    : keys_(keys), settings_(settings), options_(options), make_(std::move(make)), judge_(keys, settings) {}

ChosenTextChain::~ChosenTextChain() { wipe_secret(held_.data(), held_.size()); }

std::unique_ptr<ByteSource> ChosenTextChain::input_again() const {
  if (options_.read_input_again) return options_.read_input_again();
  return std::make_unique<MemorySource>(held_);
}

// The passes run over a text that holds its opening marker line: they
// need nothing read again.
void ChosenTextChain::start_passes() {
  ChainOptions options = options_;
  options.before_marker = BeforeMarker::kCallerKeeps;
  options.read_input_again = nullptr;
  passes_ = make_(options);
}

void ChosenTextChain::replay(std::uint64_t bytes) {
  std::unique_ptr<ByteSource> input = input_again();
  while (bytes > 0) {
    const std::size_t n = input ? input->next_block() : 0;
    if (n == 0) {
      read_failed_ = true;
      return;
    }
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes));
    passes_->feed(input->data(), take);
    input->consume(take);
    bytes -= take;
  }
}

bool ChosenTextChain::feed(const unsigned char* data, std::size_t size) {
  if (passes_) return passes_->feed(data, size);
  const std::uint64_t before = fed_;
  fed_ += size;
  if (!options_.read_input_again) held_.append(reinterpret_cast<const char*>(data), size);
  if (verdict_ == Opening::kUndecided) verdict_ = judge_.feed(data, size);
  if (verdict_ != Opening::kOpens) return true;
  // The input's own text opens: from here on the run is the one it has
  // always been, over every byte from the first.
  start_passes();
  replay(before);
  wipe_secret(held_.data(), held_.size());
  std::string().swap(held_);
  return passes_->feed(data, size);
}

Failure ChosenTextChain::run_found_text(const FoundText& where) {
  start_passes();
  TextAgain again([this] { return input_again(); }, settings_.form);
  ByteSource* input = again.read();
  if (!input) return {Fault::kNoInput, Step::kStripDecoys, 0};
  FoundTextSource text(*input, where);
  for (std::size_t n = 0; (n = text.next_block()) != 0; text.consume(n)) passes_->feed(text.data(), n);
  return passes_->finish();
}

Failure ChosenTextChain::finish() {
  if (passes_) return passes_->finish();
  if (verdict_ == Opening::kUndecided) verdict_ = judge_.finish();
  TextAgain again([this] { return input_again(); }, settings_.form);
  const ReadAgain read_again = [&again] { return again.read(); };
  std::optional<FoundText> chosen;
  if (verdict_ == Opening::kNoMarker) {
    chosen = text_inside_mail(read_again, keys_, settings_, read_failed_);
    if (!chosen) return {Fault::kRefused, Step::kStripDecoys, 0, Error::kMarkerMissing};
  } else if (verdict_ != Opening::kOpens) {
    chosen = later_text_to_run(read_again, verdict_, keys_, settings_, read_failed_);
  }
  if (read_failed_) return {Fault::kNoInput, Step::kStripDecoys, 0};
  if (chosen) return run_found_text(*chosen);
  start_passes();
  replay(fed_);
  if (read_failed_) {
    passes_->abandon();
    return {Fault::kNoInput, Step::kStripDecoys, 0};
  }
  return passes_->finish();
}

void ChosenTextChain::abandon() {
  if (passes_) passes_->abandon();
}

}  // namespace veltrix
