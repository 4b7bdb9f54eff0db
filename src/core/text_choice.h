// Which text of an unscrambling's input the password opens.
//
// An input may hold several scrambled texts: a saved mailbox of letters
// under different passwords, a letter quoted in a reply, the same text in
// a mail's plain and HTML parts. The run unscrambles the first that this
// password opens. A text opens when every pass finds its opening marker
// line, the decoys of every pass are the ones its key writes, and the
// first pass's body lines are as the format writes them; one that meets
// all but the last is taken only where no other opens, and the person is
// told it was changed on the way. Where none opens, the first text's run
// stands, as it would alone.
//
// Trying a text shows nothing and writes nowhere. Everything it needs
// lies at the start of each pass, so a text's first bytes decide (at most
// kJudgedBodyBytes of its body, whatever its length), and a run whose
// first text opens reads its input once, as it always did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/byte_stream.h"
#include "core/chain.h"
#include "core/mail_message.h"
#include "core/pass_keys.h"
#include "core/pipeline.h"

namespace veltrix {

class CandidateSearch;

enum class Opening {
  kUndecided,
  kOpens,
  kOpensChanged,  // it opens, but its body lines were changed on the way
  kDoesNotOpen,
  kNoMarker,  // the first pass finds no opening marker line in it at all
};

// Watches a text as unscrambling would read it, from its first byte,
// until it is known whether the password opens it.
class OpeningJudge {
 public:
  OpeningJudge(const PassKeys& keys, const StageSettings& settings);
  ~OpeningJudge() = default;
  OpeningJudge(const OpeningJudge&) = delete;
  OpeningJudge& operator=(const OpeningJudge&) = delete;
  OpeningJudge(OpeningJudge&&) = delete;
  OpeningJudge& operator=(OpeningJudge&&) = delete;

  // The next bytes of the text, as a file holds them: the verdict once it
  // is known, kUndecided before. More bytes change a verdict no more.
  Opening feed(const unsigned char* data, std::size_t size);
  // The text has ended: the verdict.
  Opening finish();

 private:
  Opening judge_starts();

  DiscardSink nowhere_;
  Chain passes_;
  bool first_stage_only_ = false;
  Opening verdict_ = Opening::kUndecided;
};

// The verdict on `text`, read from where it stands to where it decides.
Opening opening_of(ByteSource& text, const PassKeys& keys, const StageSettings& settings);
// The same for the text at `where` in `message`, read afresh.
Opening opening_of(ByteSource& message, const FoundText& where, const PassKeys& keys, const StageSettings& settings);

// The input of a run read again from its start, as a text file reads it;
// each read() starts a new read in place of the last. nullptr when it
// cannot be read again.
using ReadAgain = std::function<ByteSource*()>;

// Where a text the run has not started from opens: its place in the input
// (nullopt: run the input as it stands). `first` is the verdict on the
// text after the input's own opening marker line, the first of the
// input's candidates. `read_failed` is set where a read of the input
// could not be had.
std::optional<FoundText> later_text_to_run(const ReadAgain& read_again, Opening first, const PassKeys& keys,
                                           const StageSettings& settings, bool& read_failed);
// The same where the input's candidates are known already, in order.
std::optional<FoundText> later_text_to_run(const ReadAgain& read_again, const std::vector<FoundText>& candidates,
                                           Opening first, const PassKeys& keys, const StageSettings& settings,
                                           bool& read_failed);

// Among every text of a mail message that holds no opening marker line of
// its own: the one to run, or nullopt where it holds none.
std::optional<FoundText> text_inside_mail(const ReadAgain& read_again, const PassKeys& keys,
                                          const StageSettings& settings, bool& read_failed);

// An unscrambling in memory that runs the first text of its input that
// the password opens. The passes (`make` gives them, writing where they
// are told, with the events they are given) run over the input as it
// comes, while what they write and tell is held back until their text is
// known to open; then it goes on to `out` and the caller's events. Where it
// does not open, the later texts are tried once the input has ended, and
// the one chosen is run afresh in its place; where none opens, the first
// text's run stands, as it would alone.
class ChosenTextChain final : public PassesInMemory {
 public:
  using MakePasses = std::function<std::unique_ptr<PassesInMemory>(ByteSink& out, const ChainOptions& options)>;
  // `options` as for a Chain; with kCallerKeeps, `options.read_input_again`
  // reads the input again as it was fed, for as long as keeps_input() says.
  // `search_beside`: where the first piece fed holds no opening marker
  // line, or a text that does not open, the input's texts are looked for
  // in threads beside the run (candidate_search.h).
  ChosenTextChain(const PassKeys& keys, const StageSettings& settings, ByteSink& out, const ChainOptions& options,
                  MakePasses make, bool search_beside = false);
  ChosenTextChain(const ChosenTextChain&) = delete;
  ChosenTextChain& operator=(const ChosenTextChain&) = delete;
  ~ChosenTextChain() override;

  bool feed(const unsigned char* data, std::size_t size) override;
  Failure finish() override;
  void abandon() override;
  bool keeps_input() const override { return !opened_; }
  PassStarts pass_starts() const override { return passes_ ? passes_->pass_starts() : PassStarts{}; }

 private:
  class HeldOutput;
  class HeldEvents;

  std::unique_ptr<ByteSource> input_again() const;
  ChainOptions options_with(ChainEvents* events) const;
  void open_up();
  void drop_held_input();
  Opening feed_until_known(const unsigned char*& data, std::size_t& size, bool* fed);
  Failure run_afresh(const std::optional<FoundText>& where, Opening* verdict = nullptr);
  Failure run_text_inside(const ReadAgain& read_again, const std::vector<FoundText>& texts, bool& read_failed);
  std::vector<FoundText> candidates(const ReadAgain& read_again, bool& read_failed);

  const PassKeys& keys_;
  StageSettings settings_;
  ByteSink& out_;
  ChainOptions options_;
  MakePasses make_;
  std::unique_ptr<HeldOutput> held_output_;
  std::unique_ptr<HeldEvents> held_events_;
  std::unique_ptr<PassesInMemory> passes_;
  std::string held_input_;  // where the caller does not keep it
  bool search_beside_ = false;
  std::unique_ptr<CandidateSearch> search_;  // the input's texts, found while it comes
  std::uint64_t fed_ = 0;
  bool opened_ = false;                    // the text opens: the passes run on in the open
  bool abandoned_ = false;                 // it does not: the passes were stopped
  Opening opening_ = Opening::kUndecided;  // why
};

// The passes of a run in memory, writing to `out`: in threads of their
// own where `in_threads` asks for them and they can be had (`ring_buffer`
// the size of the buffers between them), else in one chain; unscrambling
// runs the text of its input that the password opens.
std::unique_ptr<PassesInMemory> passes_in_memory(Direction direction, const PassKeys& keys,
                                                 const StageSettings& settings, ByteSink& out,
                                                 const ChainOptions& options, bool in_threads, std::size_t ring_buffer);

}  // namespace veltrix
