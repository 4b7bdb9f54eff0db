#include "core/text_choice.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/candidate_search.h"
#include "core/text_mode.h"
#include "core/threaded_chain.h"

namespace veltrix {

namespace {

// An input holds no more texts than this worth trying (every marker line
// is one, a closing one too: a mailbox of a hundred letters has two
// hundred); the rest of an input with more is never tried.
constexpr std::size_t kMostCandidates = 256;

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
    text_ = std::make_unique<TextModeSource>(*source_, form_);
    return text_.get();
  }

 private:
  std::function<std::unique_ptr<ByteSource>()> raw_;
  LoopForm form_;
  std::unique_ptr<ByteSource> source_;
  std::unique_ptr<TextModeSource> text_;  // declared last: it reads source_
};

// What the passes' starts say of their text once they have seen them, or
// once the input has ended (`ended`, with the passes' failure).
Opening opening_from(const PassStarts& starts, bool ended, const Failure& failure) {
  if (!starts.found && ended) return Opening::kNoMarker;
  if (starts.decoys_misfit || (ended && failure.failed())) return Opening::kDoesNotOpen;
  if (ended || (starts.first_judged && starts.later_judged))
    return starts.lines_changed ? Opening::kOpensChanged : Opening::kOpens;
  return Opening::kUndecided;
}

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
  if (const Opening opening = opening_from(starts, false, {}); opening != Opening::kUndecided) return opening;
  if (starts.later_judged && !first_stage_only_) {
    passes_.feed_first_stage_only();
    first_stage_only_ = true;
  }
  return Opening::kUndecided;
}

Opening OpeningJudge::finish() {
  if (verdict_ != Opening::kUndecided) return verdict_;
  const Failure failure = passes_.finish();
  return verdict_ = opening_from(passes_.pass_starts(), true, failure);
}

Opening opening_of(ByteSource& text, const PassKeys& keys, const StageSettings& settings) {
  OpeningJudge judge(keys, settings);
  for (std::size_t n = 0; (n = text.next_block()) != 0; text.consume(n))
    if (const Opening opening = judge.feed(text.data(), n); opening != Opening::kUndecided) return opening;
  return judge.finish();
}

Opening opening_of(ByteSource& message, const FoundText& where, const PassKeys& keys, const StageSettings& settings) {
  FoundTextSource text(message, where);
  return opening_of(text, keys, settings);
}

std::optional<FoundText> later_text_to_run(const ReadAgain& read_again, Opening first, const PassKeys& keys,
                                           const StageSettings& settings, bool& read_failed) {
  const std::vector<FoundText> candidates = candidates_of(read_again, read_failed);
  return later_text_to_run(read_again, candidates, first, keys, settings, read_failed);
}

std::optional<FoundText> later_text_to_run(const ReadAgain& read_again, const std::vector<FoundText>& candidates,
                                           Opening first, const PassKeys& keys, const StageSettings& settings,
                                           bool& read_failed) {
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

// What the passes write, held back until their text is known to open,
// then handed on. The last pass may write from a thread of its own.
class ChosenTextChain::HeldOutput final : public ByteSink {
 public:
  // The buffer is written before it is read, as every sink's is; zeroing it
  // too would cost a short text more than its run.
  explicit HeldOutput(ByteSink& out)  // NOLINT(cppcoreguidelines-pro-type-member-init)
      : out_(out) {
    set_buffer(buffer_, sizeof buffer_);
  }
  // The buffer held text, as far as it was ever filled.
  ~HeldOutput() override {
    wipe_secret(buffer_, std::max(filled_, sizeof buffer_ - room()));
    wipe_secret(held_.data(), held_.size());
  }
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;
  // What was held goes on, and from now on everything at once.
  void open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    out_.write(held_);
    wipe_secret(held_.data(), held_.size());
    std::string().swap(held_);
    open_ = true;
  }

 protected:
  void drain(const unsigned char* data, std::size_t size) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    filled_ = std::max(filled_, size);
    if (open_) out_.write(data, size);
    else held_.append(reinterpret_cast<const char*>(data), size);
  }

 private:
  ByteSink& out_;
  std::mutex mutex_;
  std::string held_;
  bool open_ = false;
  std::size_t filled_ = 0;
  unsigned char buffer_[kStringSinkBuffer * 4];
};

// What the passes tell, held back in the same way; the passes of a chain
// in threads tell it from theirs.
class ChosenTextChain::HeldEvents final : public ChainEvents {
 public:
  explicit HeldEvents(ChainEvents* events) : events_(events) {}
  void closing_marker_missing(int pass) override { tell(&ChainEvents::closing_marker_missing, pass); }
  void decoys_misfit(int pass) override { tell(&ChainEvents::decoys_misfit, pass); }
  void lines_changed(int pass) override { tell(&ChainEvents::lines_changed, pass); }
  void handed_over(int pass) override { tell(&ChainEvents::handed_over, pass); }
  void open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (events_)
      for (const auto& [event, pass] : held_) (events_->*event)(pass);
    held_.clear();
    open_ = true;
  }

 private:
  using Event = void (ChainEvents::*)(int);
  void tell(Event event, int pass) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) held_.emplace_back(event, pass);
    else if (events_) (events_->*event)(pass);
  }

  ChainEvents* events_;
  std::mutex mutex_;
  std::vector<std::pair<Event, int>> held_;
  bool open_ = false;
};

ChosenTextChain::ChosenTextChain(const PassKeys& keys, const StageSettings& settings, ByteSink& out,
                                 const ChainOptions& options, MakePasses make, bool search_beside)
    : keys_(keys),
      settings_(settings),
      out_(out),
      options_(options),
      make_(std::move(make)),
      held_output_(std::make_unique<HeldOutput>(out)),
      held_events_(std::make_unique<HeldEvents>(options.events)),
      search_beside_(search_beside) {
  passes_ = make_(*held_output_, options_with(held_events_.get()));
}

ChosenTextChain::~ChosenTextChain() {
  passes_.reset();  // before what they write to
  wipe_secret(held_input_.data(), held_input_.size());
}

std::unique_ptr<ByteSource> ChosenTextChain::input_again() const {
  if (options_.read_input_again) return options_.read_input_again();
  return std::make_unique<MemorySource>(held_input_);
}

// The passes never read the input again: where it holds no opening marker
// line of its own, the text is looked for here.
ChainOptions ChosenTextChain::options_with(ChainEvents* events) const {
  ChainOptions options = options_;
  options.events = events;
  options.before_marker = BeforeMarker::kCallerKeeps;
  options.read_input_again = nullptr;
  options.keep_input = nullptr;
  options.input_again_failed = nullptr;
  return options;
}

void ChosenTextChain::open_up() {
  search_.reset();
  opened_ = true;
  held_events_->open();
  held_output_->open();
}

void ChosenTextChain::drop_held_input() {
  wipe_secret(held_input_.data(), held_input_.size());
  std::string().swap(held_input_);
}

// Until it is known whether the text opens, the passes take the input a
// slice at a time, so that what they write meanwhile stays small however
// much comes at once: the verdict once it is known, with `data` and `size`
// moved on past what they took; kUndecided where the bytes ran out first.
// `fed`, where given, says whether the last slice was taken.
Opening ChosenTextChain::feed_until_known(const unsigned char*& data, std::size_t& size, bool* fed) {
  Opening opening = Opening::kUndecided;
  while (opening == Opening::kUndecided && size > 0) {
    const std::size_t slice = std::min(size, kBlockSize);
    const bool took = passes_->feed(data, slice);
    if (fed) *fed = took;
    data += slice;
    size -= slice;
    opening = opening_from(passes_->pass_starts(), false, {});
  }
  return opening;
}

bool ChosenTextChain::feed(const unsigned char* data, std::size_t size) {
  const unsigned char* const piece = data;
  const std::size_t piece_size = size;
  if (!opened_) {
    fed_ += size;
    if (!options_.read_input_again) held_input_.append(reinterpret_cast<const char*>(data), size);
  }
  bool fed = true;
  if (!opened_ && !abandoned_) {
    const Opening opening = feed_until_known(data, size, &fed);
    if (opening == Opening::kOpens) {
      open_up();
      drop_held_input();
    } else if (opening != Opening::kUndecided) {
      // It does not open as it stands: the rest of it is not worth running.
      passes_->abandon();
      abandoned_ = true;
      opening_ = opening;
    }
  }
  // The first piece holds no opening marker line, or a text that does not
  // open: the run will likely try the input's other texts once it has
  // ended, and they are looked for meanwhile, beside it.
  if (std::exchange(search_beside_, false) && !opened_ && (abandoned_ || !passes_->pass_starts().found)) {
    search_ = std::make_unique<CandidateSearch>(settings_.form, kMostCandidates, options_.keep_input);
    if (!search_->started()) search_.reset();
  }
  // What may be wanted again is kept, by the search where it runs.
  if (!opened_) {
    if (search_) search_->feed(piece, piece_size);
    else if (options_.keep_input) options_.keep_input(piece, piece_size);
  }
  if (opened_ && size > 0) return passes_->feed(data, size);
  return fed;
}

std::vector<FoundText> ChosenTextChain::candidates(const ReadAgain& read_again, bool& read_failed) {
  if (!search_) return candidates_of(read_again, read_failed);
  std::vector<FoundText> found = search_->finish();
  search_.reset();
  return found;
}

// A fresh run of the text at `where` in the input, or of the whole input.
// What it writes goes on as it comes, and what it tells once its whole
// input has been read again. With `verdict`, what it writes is held back
// too until its start shows that it opens, as for the input's own text: a
// text that does not open is stopped there and *verdict says why; kOpens
// where it ran in the open to its end, or could not be read at all.
Failure ChosenTextChain::run_afresh(const std::optional<FoundText>& where, Opening* verdict) {
  passes_.reset();
  held_output_ = std::make_unique<HeldOutput>(out_);
  held_events_ = std::make_unique<HeldEvents>(options_.events);
  search_.reset();
  opened_ = true;
  if (!verdict) held_output_->open();
  ChainOptions options = options_with(held_events_.get());
  // The found text is read as a text file already.
  options.input_is_text = where.has_value();
  passes_ = make_(*held_output_, options);
  TextAgain again([this] { return input_again(); }, settings_.form);
  std::unique_ptr<ByteSource> raw;
  ByteSource* input = nullptr;
  std::optional<FoundTextSource> text;
  if (where) {
    input = again.read();
    if (input) input = &text.emplace(*input, *where);
  } else {
    raw = input_again();
    input = raw.get();
  }
  if (verdict) *verdict = Opening::kOpens;
  if (!input) {
    passes_->abandon();
    return {Fault::kNoInput, Step::kStripDecoys, 0};
  }
  Opening opening = verdict ? Opening::kUndecided : Opening::kOpens;
  for (std::size_t n = 0; (n = input->next_block()) != 0; input->consume(n)) {
    const unsigned char* data = input->data();
    std::size_t size = n;
    if (opening == Opening::kUndecided) {
      opening = feed_until_known(data, size, nullptr);
      if (opening == Opening::kOpens) {
        held_output_->open();
      } else if (opening != Opening::kUndecided) {
        passes_->abandon();
        *verdict = opening;
        return {};
      }
    }
    if (size > 0) passes_->feed(data, size);
  }
  const Failure failure = passes_->finish();
  if (opening == Opening::kUndecided) {
    opening = opening_from(passes_->pass_starts(), true, failure);
    if (opening != Opening::kOpens) {
      *verdict = opening;
      return failure;
    }
    held_output_->open();
  }
  if (!options_.input_again_failed || !options_.input_again_failed()) held_events_->open();
  out_.flush();
  return failure;
}

// Where the input holds no opening marker line of its own: the first of
// its texts that opens runs, and failing that the first that opens with
// changed lines, and failing that the first. The first is run at once,
// held back until it is known to open, so that a mail whose first text
// opens runs it without a trial first.
Failure ChosenTextChain::run_text_inside(const ReadAgain& read_again, const std::vector<FoundText>& texts,
                                         bool& read_failed) {
  if (texts.size() == 1) return run_afresh(texts.front());
  Opening first = Opening::kUndecided;
  const Failure failure = run_afresh(texts.front(), &first);
  if (first == Opening::kOpens) return failure;
  const std::optional<FoundText> later = later_text_to_run(read_again, texts, first, keys_, settings_, read_failed);
  if (read_failed) return {Fault::kNoInput, Step::kStripDecoys, 0};
  return run_afresh(later.value_or(texts.front()));
}

Failure ChosenTextChain::finish() {
  if (opened_) {
    const Failure failure = passes_->finish();
    out_.flush();
    return failure;
  }
  TextAgain again([this] { return input_again(); }, settings_.form);
  const ReadAgain read_again = [&again] { return again.read(); };
  bool read_failed = false;
  Failure first{};
  Opening opening = opening_;
  if (!abandoned_ && !passes_->pass_starts().found) {
    // No opening marker line in the input itself: the text is looked for
    // inside it as a mail, and the one chosen there run in the open.
    passes_->abandon();
    const std::vector<FoundText> texts = candidates(read_again, read_failed);
    if (read_failed) return {Fault::kNoInput, Step::kStripDecoys, 0};
    if (texts.empty()) return {Fault::kRefused, Step::kStripDecoys, 0, Error::kMarkerMissing};
    return run_text_inside(read_again, texts, read_failed);
  }
  if (!abandoned_) {
    first = passes_->finish();
    opening = opening_from(passes_->pass_starts(), true, first);
    if (opening == Opening::kOpens) {
      open_up();
      out_.flush();
      return first;
    }
  }
  const std::optional<FoundText> later =
      later_text_to_run(read_again, candidates(read_again, read_failed), opening, keys_, settings_, read_failed);
  if (read_failed) return {Fault::kNoInput, Step::kStripDecoys, 0};
  if (later || abandoned_) return run_afresh(later);
  // None opens: the first text's run stands, as it went.
  open_up();
  out_.flush();
  return first;
}

void ChosenTextChain::abandon() {
  search_.reset();
  if (passes_) passes_->abandon();
}

std::unique_ptr<PassesInMemory> passes_in_memory(Direction direction, const PassKeys& keys,
                                                 const StageSettings& settings, ByteSink& out,
                                                 const ChainOptions& options, bool in_threads,
                                                 std::size_t ring_buffer) {
  const auto make = [direction, &keys, settings, in_threads, ring_buffer](
                        ByteSink& to, const ChainOptions& chosen) -> std::unique_ptr<PassesInMemory> {
    if (in_threads) {
      auto threaded = std::make_unique<ThreadedChain>(direction, keys, settings, to, chosen, ring_buffer);
      if (threaded->started()) return threaded;
    }
    return std::make_unique<Chain>(direction, keys, settings, to, chosen);
  };
  if (direction == Direction::kUnscramble)
    return std::make_unique<ChosenTextChain>(keys, settings, out, options, make, in_threads);
  return make(out, options);
}

}  // namespace veltrix
