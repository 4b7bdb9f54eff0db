#include "core/chain.h"

#include <algorithm>
#include <span>

#include "core/envelope.h"
#include "core/pass_keys.h"
#include "core/suitability.h"
#include "core/text_mode.h"

namespace veltrix {

namespace {
// The buffer between two stages: small enough to stay in the cache, and
// never smaller than the least, which is large enough that a pass's decoys
// (all in its first line) are drawn before the next pass sees any of its
// output, so the random numbers come in the order the step-by-step form
// draws them.
constexpr std::size_t kLinkBuffer = 16 * 1024;
constexpr std::size_t kLeastLinkBuffer = 256;

std::size_t link_buffer_for(std::size_t size_hint) {
  if (size_hint == 0) return kLinkBuffer;
  return std::clamp(2 * size_hint, kLeastLinkBuffer, kLinkBuffer);
}
}  // namespace

// A stage's output: a buffer whose contents go on to the next stage, or to
// the chain's sink after the last.
class Chain::Link final : public ByteSink {
 public:
  // Made without a buffer: attach() gives it one, which is the chain's and
  // outlives the link.
  Link() = default;
  void attach(unsigned char* buffer, std::size_t size) {
    buffer_ = buffer;
    size_ = size;
    set_buffer(buffer, size);
  }
  // The buffer held text, as far as it was ever filled.
  ~Link() override {
    if (buffer_) wipe_secret(buffer_, std::max(filled_, size_ - room()));
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  void connect(Stage* next, ByteSink* next_out) {
    next_ = next;
    next_out_ = next_out;
  }
  std::uint64_t written() const { return written_ + (size_ - room()); }

 protected:
  void drain(const unsigned char* data, std::size_t size) override {
    written_ += size;
    filled_ = std::max(filled_, size);
    if (next_) next_->feed(data, size, *next_out_);
    else next_out_->write(data, size);
  }

 private:
  Stage* next_ = nullptr;
  ByteSink* next_out_ = nullptr;
  std::uint64_t written_ = 0;
  std::size_t filled_ = 0;
  std::size_t size_ = 0;
  unsigned char* buffer_ = nullptr;
};

namespace {
// pass_starts() as the bits of one word, for another thread to read.
constexpr unsigned kFound = 1, kMisfit = 2, kChanged = 4, kFirstJudged = 8, kLaterJudged = 16;

unsigned bits_of(const PassStarts& starts) {
  return (starts.found ? kFound : 0U) | (starts.decoys_misfit ? kMisfit : 0U) | (starts.lines_changed ? kChanged : 0U) |
         (starts.first_judged ? kFirstJudged : 0U) | (starts.later_judged ? kLaterJudged : 0U);
}
}  // namespace

Chain::Chain(Direction direction, const PassKeys& keys, const StageSettings& settings, ByteSink& out,
             const ChainOptions& options)
    : keys_(keys),
      settings_(settings),
      out_(out),
      events_(options.events),
      eager_(options.eager),
      publishing_(options.publish_starts) {
  const std::size_t buffer = link_buffer_for(options.size_hint);
  // One block for the buffers of every link: the stages of each pass, and
  // the reading of the text file before them.
  const bool starts_run = options.first_pass == 0 && options.first_step == 0;
  const std::size_t passes = static_cast<std::size_t>(options.last_pass - options.first_pass) + 1;
  const std::size_t links =
      (starts_run ? steps_before_passes(direction).size() + 1 : 0) + passes * pass_steps(direction).size();
  link_buffers_.reset(new unsigned char[links * buffer]);
  link_buffer_size_ = buffer;
  links_.reset(new Link[links]);
  elements_.reserve(links);
  if (starts_run)
    for (Step step : steps_before_passes(direction)) add(direction, step, 0, keys, settings);
  const std::span<const Step> steps = pass_steps(direction);
  for (int pass = options.first_pass; pass <= options.last_pass; ++pass) {
    const std::size_t from = pass == options.first_pass ? options.first_step : 0;
    const std::size_t to = pass == options.last_pass ? std::min(options.end_step, steps.size()) : steps.size();
    for (std::size_t step = from; step < to; ++step) add(direction, steps[step], pass, keys, settings);
  }
  ends_its_last_pass_ = options.end_step >= steps.size();
  // Each stage's output goes to the next stage, the last one's to the
  // writer where there is one, and on to `out`.
  for (std::size_t i = 0; i + 1 < elements_.size(); ++i)
    elements_[i].out->connect(elements_[i + 1].stage.get(), elements_[i + 1].out);
  entry_ = elements_.front().stage.get();
  entry_out_ = elements_.front().out;
  if (starts_run && !options.input_is_text) {
    reader_ = std::make_unique<TextModeReader>(settings.form);
    read_out_ = next_link();
    read_out_->connect(entry_, entry_out_);
    entry_ = reader_.get();
    entry_out_ = read_out_;
  }
  if (options.last_pass == kPasses - 1 && ends_its_last_pass_) {
    writer_ = std::make_unique<TextModeWriter>(settings.form);
    elements_.back().out->connect(writer_.get(), &out);
  } else {
    elements_.back().out->connect(nullptr, &out);
  }
  // Until it finds its opening marker line, a stage that may look inside a
  // mail may want its input again.
  if (const Stage& first = *elements_.front().stage; first.kind().may_look_inside_mail && first.seeking_start()) {
    searching_ = true;
    holding_ = options.before_marker == BeforeMarker::kKeep;
    read_input_again_ =
        holding_ ? [this] { return std::unique_ptr<ByteSource>(new MemorySource(held_)); } : options.read_input_again;
  }
}

Chain::~Chain() = default;

Chain::Link* Chain::next_link() {
  Link& link = links_[links_made_];
  link.attach(link_buffers_.get() + link_buffer_size_ * links_made_, link_buffer_size_);
  ++links_made_;
  return &link;
}

void Chain::add(Direction direction, Step step, int pass, const PassKeys& keys, const StageSettings& settings) {
  elements_.push_back({step, pass, make_stage(direction, step, pass, keys, settings), next_link()});
}

// A link's end: the input again as the caller gives it, read as a text
// file, and the link's buffer flushed on to the next stage.
class Chain::End final : public StepEnd {
 public:
  End(const std::function<std::unique_ptr<ByteSource>()>& read_again, LoopForm form, Link& out, ChainEvents* events)
      : read_again_(read_again), form_(form), out_(out), events_(events) {}
  ByteSource* read_input_again() override {
    text_.reset();
    raw_ = read_again_();
    if (!raw_) return nullptr;
    text_.emplace(*raw_, form_);
    return &*text_;
  }
  bool can_read_input_again() const override { return static_cast<bool>(read_again_); }
  Fault close() override {
    out_.flush();
    return Fault::kNone;
  }
  PassEvents* events() override { return events_; }

 private:
  const std::function<std::unique_ptr<ByteSource>()>& read_again_;
  LoopForm form_;
  Link& out_;
  ChainEvents* events_;
  std::unique_ptr<ByteSource> raw_;
  std::optional<TextModeSource> text_;
};

std::uint64_t Chain::bytes_written(Step step, int pass) const {
  for (const Element& element : elements_)
    if (element.step == step && element.pass == pass) return element.out->written();
  return 0;
}

Failure Chain::refused_early(const Element& element) const {
  Failure failure{Fault::kRefused, element.step, element.pass, element.stage->outcome().refusal};
  if (const SuitabilityCheck* check = element.stage->judgement()) failure.check = *check;
  return failure;
}

bool Chain::feed(const unsigned char* data, std::size_t size) {
  if (failure_.failed()) return false;
  if (holding_) held_.append(reinterpret_cast<const char*>(data), size);
  entry_->feed(data, size, *entry_out_);
  // The first stage sees every byte at once while it looks for the marker
  // line or judges the text, so that either is known as soon as it can be.
  const Element& first = elements_.front();
  const bool refuses_early = first.stage->kind().refuses_early;
  const bool judging = refuses_early && first.stage->wants_input();
  if (read_out_ && (searching_ || judging || eager_)) read_out_->flush();
  if (eager_)
    for (const Element& element : elements_) element.out->flush();
  if (searching_ && !first.stage->seeking_start()) {
    searching_ = holding_ = false;
    std::string().swap(held_);
  }
  if (refuses_early && first.stage->outcome().refusal != Error::kNone) failure_ = refused_early(first);
  if (publishing_) published_.store(bits_of(pass_starts()), std::memory_order_release);
  return !failure_.failed();
}

PassStarts Chain::published_starts() const {
  const unsigned bits = published_.load(std::memory_order_acquire);
  return {(bits & kFound) != 0, (bits & kMisfit) != 0, (bits & kChanged) != 0, (bits & kFirstJudged) != 0,
          (bits & kLaterJudged) != 0};
}

PassStarts Chain::pass_starts() const {
  PassStarts starts{.found = !elements_.front().stage->seeking_start(), .first_judged = true, .later_judged = true};
  for (const Element& element : elements_) {
    if (element.step != Step::kStripDecoys) continue;
    const StageOutcome outcome = element.stage->outcome();
    starts.decoys_misfit = starts.decoys_misfit || outcome.decoys_misfit;
    starts.lines_changed = starts.lines_changed || outcome.lines_changed;
    bool& judged = &element == &elements_.front() ? starts.first_judged : starts.later_judged;
    judged = judged && element.stage->start_judged();
  }
  return starts;
}

void Chain::feed_first_stage_only() { elements_.front().out->connect(nullptr, &nowhere_); }

Failure Chain::finish() {
  const Failure failure = finish_stages();
  if (publishing_) published_.store(bits_of(pass_starts()), std::memory_order_release);
  return failure;
}

Failure Chain::finish_stages() {
  if (failure_.failed()) return failure_;
  if (reader_) {
    reader_->finish(*read_out_);
    read_out_->flush();
  }
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    Element& element = elements_[i];
    element.stage->finish(*element.out);
    End end(read_input_again_, settings_.form, *element.out, events_);
    if (Failure failure = end_step(element.step, element.pass, element.stage, *element.out, end, keys_, settings_);
        failure.failed())
      return failure_ = failure;
    const bool last_of_pass = i + 1 == elements_.size() ? ends_its_last_pass_ : elements_[i + 1].pass != element.pass;
    if (last_of_pass && element.pass < kPasses - 1 && !element.stage->kind().writes_nothing_of_its_own && events_)
      events_->handed_over(element.pass);
  }
  out_.flush();
  return {};
}

}  // namespace veltrix
