// The three passes over a workspace in memory: they give back what they
// were given, whichever byte loops run and however the blocks fall, and
// they stop at the first step that fails, naming it.
#include "core/pipeline.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/envelope.h"
#include "core/memory_workspace.h"
#include "replay_seed.h"
#include "stage_harness.h"

namespace veltrix::testing {
namespace {

using namespace std::string_literals;

// Lines of words of every kind of character the coding treats apart.
std::string letter(std::mt19937& rng, std::size_t lines) {
  static const char* const words[] = {"Dear",  "friend,", "the",      "parcel.",   "C:\\TEMP",   "a/b",
                                      "100%!", "~home",   "tab\tbed", "\xE9t\xE9", "nul\0ff\xFF"};
  std::string text;
  for (std::size_t line = 0; line < lines; ++line) {
    for (int w = 0; w < 8; ++w) text += words[rng() % std::size(words)] + " "s;
    text += line % 3 == 0 ? "\r\n" : "\n";
  }
  return text;
}

Random digits_from(std::mt19937& rng) {
  return [&rng] { return static_cast<int>(rng() % 10); };
}

struct InMemoryRun {
  Failure failure;
  std::string output;
  bool closing_marker_missing = false;
  std::vector<std::size_t> streams;  // the substituted stream of each scrambling pass
};

InMemoryRun scramble_in_memory(std::string_view file, const char* password, const Random& random, BlockLayout blocks,
                               LoopForm form) {
  MemoryWorkspace workspace(file, blocks, form);
  InMemoryRun run{scramble(workspace, PassKeys(password), random), workspace.last_output(), false, {}};
  for (int pass = 0; pass < kPasses; ++pass) run.streams.push_back(workspace.bytes_written(Step::kEncode, pass));
  return run;
}

InMemoryRun unscramble_in_memory(std::string_view file, const char* password, BlockLayout blocks, LoopForm form) {
  MemoryWorkspace workspace(file, blocks, form);
  InMemoryRun run{unscramble(workspace, PassKeys(password), form),
                  workspace.last_output(),
                  workspace.closing_marker_was_missing(),
                  {}};
  // Unscrambling pass i joins the stream of scrambling pass 2 - i.
  for (int pass = kPasses - 1; pass >= 0; --pass)
    run.streams.push_back(workspace.bytes_written(Step::kJoinLines, pass));
  return run;
}

void expect_failure(const Failure& got, Fault fault, Step step, int pass) {
  EXPECT_EQ(got.fault, fault);
  EXPECT_EQ(got.step, step);
  EXPECT_EQ(got.pass, pass);
}

void expect_refusal(const Failure& got, Error refusal, Step step, int pass) {
  expect_failure(got, Fault::kRefused, step, pass);
  EXPECT_EQ(got.refusal, refusal);
}

using PipelineInMemory = EveryLoopForm;

// The scrambled file is the same in every layout and form, and unscrambles
// to the text as a text file reads it, with CR LF line breaks; every pass
// decodes the stream of the pass it undoes.
TEST_P(PipelineInMemory, RoundTripsInEveryLayout) {
  SEEDED_ENGINE(rng);
  const char* const passwords[] = {"12345678", "19951995", "00000000", "99999999", "90817263"};
  for (const char* password : passwords) {
    const std::string file = letter(rng, 2 + rng() % 40);  // at least 64 characters
    const unsigned digits_seed = static_cast<unsigned>(rng());
    std::mt19937 digits(digits_seed);
    const InMemoryRun whole = scramble_in_memory(file, password, digits_from(digits), {}, LoopForm::kPortable);
    ASSERT_FALSE(whole.failure.failed()) << password;
    for (const BlockLayout& blocks : kBlockLayouts) {
      SCOPED_TRACE(std::string(password) + ", " + layout_name(blocks));
      digits.seed(digits_seed);
      const InMemoryRun scrambled = scramble_in_memory(file, password, digits_from(digits), blocks, form());
      ASSERT_FALSE(scrambled.failure.failed());
      EXPECT_TRUE(scrambled.output == whole.output) << "scrambled file differs";
      const InMemoryRun back = unscramble_in_memory(scrambled.output, password, blocks, form());
      ASSERT_FALSE(back.failure.failed());
      EXPECT_FALSE(back.closing_marker_missing);
      EXPECT_TRUE(back.output == as_written(as_read(file))) << "plain text differs";
      EXPECT_EQ(back.streams, scrambled.streams);
    }
  }
}

// The refusals of the text come back as the step and pass that refused.
TEST_P(PipelineInMemory, RefusalsNameTheirStepAndPass) {
  std::mt19937 rng(1);
  const std::string good = letter(rng, 5);
  const Random zeros = [] { return 0; };
  expect_refusal(scramble_in_memory(good.substr(0, 40), "12345678", zeros, {}, form()).failure, Error::kTooSmall,
                 Step::kCheckSuitability, 0);
  expect_refusal(scramble_in_memory(std::string(61, 'e'), "12345678", zeros, {}, form()).failure, Error::kNotEncodable,
                 Step::kCheckSuitability, 0);
  expect_refusal(unscramble_in_memory(good, "12345678", {}, form()).failure, Error::kMarkerMissing, Step::kStripDecoys,
                 0);
  // Under another password the outer envelope opens; what it holds then
  // decodes to no envelope at all.
  const InMemoryRun scrambled = scramble_in_memory(good, "12345678", zeros, {}, form());
  expect_refusal(unscramble_in_memory(scrambled.output, "12345679", {}, form()).failure, Error::kMarkerMissing,
                 Step::kStripDecoys, 1);
}

// A missing closing marker line is a caution: the pass goes on with what
// it read.
TEST_P(PipelineInMemory, MissingClosingMarkerIsACaution) {
  std::mt19937 rng(2);
  const std::string text = letter(rng, 10);
  const InMemoryRun scrambled = scramble_in_memory(
      text, "13572468", [] { return 4; }, {}, form());
  const std::string cut = scrambled.output.substr(0, scrambled.output.size() - kMarkerLine.size() - 1);
  const InMemoryRun back = unscramble_in_memory(cut, "13572468", {}, form());
  EXPECT_FALSE(back.failure.failed());
  EXPECT_TRUE(back.closing_marker_missing);
  EXPECT_TRUE(back.output == as_written(as_read(text)));
}

RUN_UNDER_EVERY_LOOP_FORM(PipelineInMemory);

// The pipeline's calls, and a fault at one of them: a step whose input or
// output cannot be opened, whose reads or writes failed, or a hand-over
// that failed.
enum class Injected { kNone, kNoInput, kNoOutput, kReadFailed, kWriteFailed };

class FaultyWorkspace final : public Workspace {
 public:
  FaultyWorkspace(std::string_view file, Step step = Step::kHandOver, int pass = -1, Injected fault = Injected::kNone)
      : memory_(file), step_(step), pass_(pass), fault_(fault) {}

  // Every step the pipeline opened, and every hand-over, in order.
  std::vector<std::pair<Step, int>> calls;
  // Whether the pass input can be opened a second time.
  bool reads_again = true;

  ByteSource* open_input(Step step, int pass) override {
    calls.emplace_back(step, pass);
    return at_fault(step, pass, Injected::kNoInput) ? nullptr : memory_.open_input(step, pass);
  }
  ByteSource* read_pass_input_again(Step step, int pass) override {
    return reads_again ? memory_.read_pass_input_again(step, pass) : nullptr;
  }
  ByteSink* open_output(Step step, int pass) override {
    return at_fault(step, pass, Injected::kNoOutput) ? nullptr : memory_.open_output(step, pass);
  }
  Fault close_step(Step step, int pass) override { return with_fault(memory_.close_step(step, pass), step, pass); }
  Fault hand_over(int pass) override {
    calls.emplace_back(Step::kHandOver, pass);
    return with_fault(memory_.hand_over(pass), Step::kHandOver, pass);
  }

 private:
  bool at_fault(Step step, int pass, Injected fault) const { return step == step_ && pass == pass_ && fault == fault_; }
  Fault with_fault(Fault io, Step step, int pass) const {
    if (at_fault(step, pass, Injected::kReadFailed)) return Fault::kReadFailed;
    if (io == Fault::kNone && at_fault(step, pass, Injected::kWriteFailed)) return Fault::kWriteFailed;
    return io;
  }

  MemoryWorkspace memory_;
  Step step_;
  int pass_;
  Injected fault_;
};

// Every call of a whole run in turn fails in every way it can: the run
// stops right there and names it, and nothing after it runs.
TEST(PipelineFaults, EveryStepFailsWithItsOwnFault) {
  std::mt19937 rng(3);
  const std::string text = letter(rng, 4);
  const PassKeys keys("24681357");
  const Random zeros = [] { return 0; };
  FaultyWorkspace scrambling(text);
  ASSERT_FALSE(scramble(scrambling, keys, zeros).failed());
  MemoryWorkspace scrambled(text);
  ASSERT_FALSE(scramble(scrambled, keys, zeros).failed());
  const std::string file = scrambled.last_output();
  FaultyWorkspace unscrambling(file);
  ASSERT_FALSE(unscramble(unscrambling, keys).failed());

  const struct {
    const char* what;
    std::string_view input;
    const std::vector<std::pair<Step, int>>& calls;
    bool scrambles;
  } runs[] = {{"scrambling", text, scrambling.calls, true}, {"unscrambling", file, unscrambling.calls, false}};
  const struct {
    Injected injected;
    Fault fault;
  } faults[] = {{Injected::kNoInput, Fault::kNoInput},
                {Injected::kNoOutput, Fault::kNoOutput},
                {Injected::kReadFailed, Fault::kReadFailed},
                {Injected::kWriteFailed, Fault::kWriteFailed}};
  for (const auto& run : runs) {
    EXPECT_EQ(run.calls.size(), run.scrambles ? 1u + 3 * 4 + 2 : 3 * 5 + 2u) << run.what;
    for (std::size_t at = 0; at < run.calls.size(); ++at) {
      const auto [step, pass] = run.calls[at];
      for (const auto& f : faults) {
        // A hand-over opens nothing; the check writes nothing.
        if (step == Step::kHandOver && (f.fault == Fault::kNoInput || f.fault == Fault::kNoOutput)) continue;
        if (step == Step::kCheckSuitability && (f.fault == Fault::kNoOutput || f.fault == Fault::kWriteFailed))
          continue;
        SCOPED_TRACE(std::string(run.what) + ", call " + std::to_string(at) + ", fault " +
                     std::to_string(static_cast<int>(f.fault)));
        FaultyWorkspace workspace(run.input, step, pass, f.injected);
        const Failure failure = run.scrambles ? scramble(workspace, keys, zeros) : unscramble(workspace, keys);
        expect_failure(failure, f.fault, step, pass);
        EXPECT_EQ(workspace.calls.size(), at + 1) << "the run went on";
      }
    }
  }
}

// Without an opening marker line the first pass reads its input again, as
// a mail message; when that cannot be opened, the input counts as not
// opened rather than as one without a text.
TEST(PipelineFaults, AnInputThatCannotBeReadAgainIsNoInput) {
  FaultyWorkspace workspace("From: a@example.org\n\nno scrambled text here\n");
  workspace.reads_again = false;
  expect_failure(unscramble(workspace, PassKeys("24681357")), Fault::kNoInput, Step::kStripDecoys, 0);
}

// What goes wrong first decides: a failed read makes the step's verdict
// worthless, and a refusal comes before a write that failed.
TEST(PipelineFaults, AFailedReadComesBeforeARefusalAndARefusalBeforeAFailedWrite) {
  const PassKeys keys("24681357");
  FaultyWorkspace short_text("too short", Step::kCheckSuitability, 0, Injected::kReadFailed);
  expect_failure(scramble(short_text, keys, [] { return 0; }), Fault::kReadFailed, Step::kCheckSuitability, 0);
  FaultyWorkspace no_marker("no marker here\n", Step::kStripDecoys, 0, Injected::kWriteFailed);
  expect_refusal(unscramble(no_marker, keys), Error::kMarkerMissing, Step::kStripDecoys, 0);
}

}  // namespace
}  // namespace veltrix::testing
