#include "core/chain.h"

#include <algorithm>

#include "core/envelope.h"
#include "core/mail_message.h"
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

Chain::Chain(Direction direction, const PassKeys& keys, const StageSettings& settings, ByteSink& out,
             const ChainOptions& options)
    : keys_(keys), settings_(settings), out_(out), events_(options.events) {
  const std::size_t buffer = link_buffer_for(options.size_hint);
  // One block for the buffers of every link: the stages of each pass, and
  // the reading of the text file before them.
  const std::size_t passes = static_cast<std::size_t>(options.last_pass - options.first_pass) + 1;
  const std::size_t links = (options.first_pass == 0 ? steps_before_passes(direction).size() + 1 : 0) +
                            passes * pass_steps(direction).size();
  link_buffers_.reset(new unsigned char[links * buffer]);
  link_buffer_size_ = buffer;
  links_.reset(new Link[links]);
  elements_.reserve(links);
  if (options.first_pass == 0)
    for (Step step : steps_before_passes(direction)) add(direction, step, 0, keys, settings);
  for (int pass = options.first_pass; pass <= options.last_pass; ++pass)
    for (Step step : pass_steps(direction)) add(direction, step, pass, keys, settings);
  // Each stage's output goes to the next stage, the last one's to the
  // writer where there is one, and on to `out`.
  for (std::size_t i = 0; i + 1 < elements_.size(); ++i)
    elements_[i].out->connect(elements_[i + 1].stage.get(), elements_[i + 1].out);
  entry_ = elements_.front().stage.get();
  entry_out_ = elements_.front().out;
  if (options.first_pass == 0) {
    reader_ = std::make_unique<TextModeReader>(settings.form);
    read_out_ = next_link();
    read_out_->connect(entry_, entry_out_);
    entry_ = reader_.get();
    entry_out_ = read_out_;
  }
  if (options.last_pass == kPasses - 1) {
    writer_ = std::make_unique<TextModeWriter>(settings.form);
    elements_.back().out->connect(writer_.get(), &out);
  } else {
    elements_.back().out->connect(nullptr, &out);
  }
  if (direction == Direction::kUnscramble && options.first_pass == 0) {
    first_stripper_ = elements_.front().stage.get();
    searching_ = true;
    holding_ = options.before_marker == BeforeMarker::kKeep;
    read_input_again_ = holding_ ? [this] { return std::unique_ptr<ByteSource>(new MemorySource(held_)); }
                                 : options.read_input_again;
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

// The first pass found no opening marker line: its input, read again, may
// be a whole mail message, with the scrambled text in an encoded part or a
// quoted reply. A first read finds where, a second gives that text to a
// fresh stripper in the first one's place.
bool Chain::look_inside_message(Element& element) {
  if (!read_input_again_) return false;
  std::unique_ptr<ByteSource> raw = read_input_again_();
  TextModeSource message(*raw, settings_.form);
  const std::optional<FoundText> found = find_scrambled_text(message);
  if (!found) return false;
  raw = read_input_again_();
  TextModeSource again(*raw, settings_.form);
  FoundTextSource text(again, *found);
  element.stage = make_stage(Direction::kUnscramble, Step::kStripDecoys, 0, keys_, settings_);
  first_stripper_ = element.stage.get();
  run_stage(*element.stage, text, *element.out);
  return true;
}

std::uint64_t Chain::bytes_written(Step step, int pass) const {
  for (const Element& element : elements_)
    if (element.step == step && element.pass == pass) return element.out->written();
  return 0;
}

Failure Chain::refused_at(const Element& element) const {
  Failure failure{Fault::kRefused, element.step, element.pass, element.stage->outcome().refusal};
  if (element.step == Step::kCheckSuitability)
    failure.check = static_cast<const SuitabilityJudge&>(*element.stage).result();
  return failure;
}

bool Chain::feed(const unsigned char* data, std::size_t size) {
  if (failure_.failed()) return false;
  if (holding_) held_.append(reinterpret_cast<const char*>(data), size);
  entry_->feed(data, size, *entry_out_);
  // The first stage sees every byte at once while it looks for the marker
  // line or judges the text, so that either is known as soon as it can be.
  const Element& first = elements_.front();
  const bool judging = first.step == Step::kCheckSuitability && first.stage->wants_input();
  if (read_out_ && (searching_ || judging)) read_out_->flush();
  if (searching_ && static_cast<const DecoyStripper*>(first_stripper_)->found_marker()) {
    searching_ = holding_ = false;
    std::string().swap(held_);
  }
  // Only the check refuses before the input ends.
  if (first.step == Step::kCheckSuitability && first.stage->outcome().refusal != Error::kNone)
    failure_ = refused_at(first);
  return !failure_.failed();
}

Failure Chain::finish() {
  if (failure_.failed()) return failure_;
  if (reader_) {
    reader_->finish(*read_out_);
    read_out_->flush();
  }
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    Element& element = elements_[i];
    element.stage->finish(*element.out);
    StageOutcome outcome = element.stage->outcome();
    if (outcome.refusal == Error::kMarkerMissing && element.stage.get() == first_stripper_ &&
        look_inside_message(element))
      outcome = element.stage->outcome();
    element.out->flush();
    if (outcome.refusal != Error::kNone) return failure_ = refused_at(element);
    if (outcome.decoys_misfit && events_) events_->decoys_misfit(element.pass);
    if (outcome.closing_marker_missing && events_) events_->closing_marker_missing(element.pass);
    const bool last_of_pass = i + 1 == elements_.size() || elements_[i + 1].pass != element.pass;
    if (last_of_pass && element.pass < kPasses - 1 && element.step != Step::kCheckSuitability && events_)
      events_->handed_over(element.pass);
  }
  out_.flush();
  return {};
}

}  // namespace veltrix
