// The passes of either direction as one chain in memory: the text-file
// reading, then every stage of the order in pipeline.h, then the text-file
// writing, each stage handing its output to the next through a buffer of
// its own. Memory stays the same whatever the size of the text, with one
// exception: unscrambling keeps the bytes it was given until the first
// pass finds its opening marker line, so that they can be read again when
// none comes.
//
// Output reaches the sink only once the run can no longer fail: the check
// holds the first characters until it has judged them, and an unscrambling
// pass writes nothing before its opening marker line, which every earlier
// pass has then found too. The caution can still follow.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_stream.h"
#include "core/pass_keys.h"
#include "core/pipeline.h"
#include "core/stage.h"

namespace veltrix {

// What a chain tells as it finishes, in the order the step-by-step form
// meets it.
class ChainEvents : public PassEvents {
 public:
  // Passes 0 and 1 are done: the next pass's input is complete.
  virtual void handed_over(int /*pass*/) {}
};

// What unscrambling does with its input until the first pass has found its
// opening marker line: a caller that can read the input again itself has
// the chain keep none of it.
enum class BeforeMarker { kKeep, kCallerKeeps };

// Unscrambling: what the starts of the passes (each pass's opening marker
// line, its decoys and, in the first, its first body lines) have shown so
// far.
struct PassStarts {
  bool found = false;          // the first pass found its opening marker line
  bool decoys_misfit = false;  // some pass's decoys are not the ones its key writes
  bool lines_changed = false;  // the first pass's body lines are not as the format writes them
  bool first_judged = false;   // the first pass has seen all it checks at its start
  bool later_judged = false;   // and so has every later one
};

// The passes run in memory, in one thread or in several: fed the input,
// then finished.
class PassesInMemory {
 public:
  virtual ~PassesInMemory() = default;
  // The next bytes of the input, as a file holds them. False once the text
  // is refused: what follows is ignored, and finish() says why.
  virtual bool feed(const unsigned char* data, std::size_t size) = 0;
  // The input has ended: every stage finishes in order and the output is
  // flushed, unless a stage refuses the text.
  virtual Failure finish() = 0;
  // The input could not be read to its end: nothing more reaches the
  // output.
  virtual void abandon() {}
  // Unscrambling: whatever has been fed may be wanted again, and the
  // caller who keeps the input keeps it on.
  virtual bool keeps_input() const { return false; }
  // Unscrambling: how far the starts of the passes are seen, as far as the
  // passes have got with what they were fed.
  virtual PassStarts pass_starts() const = 0;
};

inline constexpr std::size_t kAllSteps = static_cast<std::size_t>(-1);

struct ChainOptions {
  ChainEvents* events = nullptr;
  BeforeMarker before_marker = BeforeMarker::kKeep;
  // With kCallerKeeps: the input from its start again, as it was fed, for
  // the first pass to look further when it finds no opening marker line;
  // null where the caller cannot give it.
  std::function<std::unique_ptr<ByteSource>()> read_input_again;
  // How the caller keeps the input for read_input_again: an unscrambling
  // in memory hands it every piece it is fed while keeps_input() holds, in
  // order, from this thread or one beside it. False where a piece could
  // not be kept, which the caller learns from its own record once the run
  // is over.
  std::function<bool(const unsigned char* data, std::size_t size)> keep_input;
  // Whether a read of what read_input_again gave has failed (null: none
  // can): what the passes made of a text cut short by it tells nothing.
  std::function<bool()> input_again_failed;
  // Where the size of the input is known in advance: the buffers between
  // the stages are then no larger than a short text needs.
  std::size_t size_hint = 0;
  // A part of the passes, for a chain that runs beside the chains of the
  // others: its input is the output of the pass before `first_pass`, and
  // its output the input of the pass after `last_pass`. Only pass 0 reads a
  // text file and only pass 2 writes one.
  int first_pass = 0;
  int last_pass = kPasses - 1;
  // A part of a pass, the same way: the chain starts at step `first_step`
  // of `first_pass` and ends before step `end_step` of `last_pass`
  // (counted in pass_steps()), where a pass is cut in two.
  std::size_t first_step = 0;
  std::size_t end_step = kAllSteps;
  // Every stage's output goes on to the next as soon as it is written, for
  // a chain that watches how a text starts.
  bool eager = false;
  // The input is read as a text file reads it already: the first pass
  // takes it as it comes.
  bool input_is_text = false;
  // Unscrambling: pass_starts() is published for published_starts(), at
  // the end of every feed() and finish().
  bool publish_starts = false;
};

class Chain final : public PassesInMemory {
 public:
  // Writes the result, as a text file holds it, to `out`, flushed by
  // finish(). `keys` and `settings.random` outlive the chain.
  Chain(Direction direction, const PassKeys& keys, const StageSettings& settings, ByteSink& out,
        const ChainOptions& options = {});
  ~Chain() override;
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  bool feed(const unsigned char* data, std::size_t size) override;
  Failure finish() override;

  PassStarts pass_starts() const override;
  // The same, as the chain last saw it at the end of a feed() or finish(),
  // for a thread other than the one that feeds it.
  PassStarts published_starts() const;
  // From now on only the first stage is fed; what it writes goes nowhere.
  // For a chain that watches how a text starts, once the later passes
  // have shown theirs.
  void feed_first_stage_only();

  // Unscrambling: the first pass has not found its opening marker line yet.
  bool seeking_opening_marker() const { return searching_; }
  bool keeps_input() const override { return searching_; }
  // Unscrambling, kKeep: the input given so far, while the first pass has
  // not found its opening marker line; empty once it has.
  const std::string& input_before_marker() const { return held_; }
  // The bytes `step` of `pass` has written so far, line breaks counted once.
  std::uint64_t bytes_written(Step step, int pass) const;

 private:
  class Link;
  struct Element {
    Step step;
    int pass;
    std::unique_ptr<Stage> stage;
    Link* out;  // what the stage writes to: the next element's input, one of links_
  };
  class End;
  void add(Direction direction, Step step, int pass, const PassKeys& keys, const StageSettings& settings);
  Failure refused_early(const Element& element) const;
  Failure finish_stages();

  Link* next_link();

  // Declared first, so that they go last: the stages write to the links,
  // and the links to their buffers in one block.
  std::unique_ptr<unsigned char[]> link_buffers_;
  std::unique_ptr<Link[]> links_;
  std::size_t link_buffer_size_ = 0, links_made_ = 0;
  const PassKeys& keys_;
  StageSettings settings_;
  std::unique_ptr<Stage> reader_, writer_;  // null in a chain of later or earlier passes
  bool ends_its_last_pass_ = true;          // false where the chain's last pass goes on in another
  Link* read_out_ = nullptr;
  Stage* entry_;         // what feed() hands the input to
  ByteSink* entry_out_;  // and where that writes
  ByteSink& out_;
  std::vector<Element> elements_;
  ChainEvents* events_;
  std::string held_;
  std::function<std::unique_ptr<ByteSource>()> read_input_again_;
  bool holding_ = false;    // keeping the input
  bool searching_ = false;  // the first pass has not found its marker line
  bool eager_ = false;
  bool publishing_ = false;
  DiscardSink nowhere_;
  std::atomic<unsigned> published_{0};  // pass_starts() as bits
  Failure failure_{};
};

}  // namespace veltrix
