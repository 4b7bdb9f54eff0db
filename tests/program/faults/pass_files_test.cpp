// The files between the steps of a pass and between passes, under faults
// only a preloaded library can cause: a rename that fails, an input that
// cannot be opened again. The message names the file the step failed on,
// and the step's deletion set goes.
#include <gtest/gtest.h>

#include <string>

#include "core/byte_stream.h"
#include "core/pass_keys.h"
#include "core/pipeline.h"
#include "core/stage.h"
#include "program/faults/fault_support.h"

namespace veltrix::testing::faults {
namespace {

// `op` over a letter (scrambling) or its scrambled form in `input`, in
// `dir`, with `fault`.
Outcome run_over_letter(const ScratchDir& dir, const std::string& op, const std::string& input,
                        const std::string& fault) {
  write_file(dir / input, op == "-s" ? letter() : scrambled_form(letter()));
  return run_with_io_fault(dir.path(), {op, kPassword, "LETTER.TXT"}, fault);
}

// Between passes the pass's result becomes the next pass's input; when
// that fails, the message names the input it could not become.
TEST(PassFiles, AFailedHandOverNamesTheNextPassesInput) {
  struct Case {
    std::string op, input, fault, message;
  };
  const Case cases[] = {
      {"-s", "LETTER.TXT", "rename scwork 1", "\n\nERROR - Cannot write file - scwork\n\n"},
      {"-u", "LETTER.SCR", "rename scwork.SCR 1", "\n\nERROR - Cannot write file - scwork.SCR\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    ScratchDir dir;
    const Outcome run = run_over_letter(dir, c.op, c.input, c.fault);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, c.message);
    EXPECT_EQ(entries_of(dir.path()), Names{c.input});
  }
}

// A step whose input, written by the step before, cannot be opened fails
// with its own message and removes that input with the pass's other
// temporaries.
TEST(PassFiles, AStepThatCannotOpenItsInputRemovesIt) {
  struct Case {
    std::string op, input, fault, message;
    Names left;
  };
  const Case cases[] = {
      {"-s",
       "LETTER.TXT",
       "open ps1.scr 1",
       "\n\nERROR - Encoding information not found.\n\n",
       {"LETTER.TXT", "scwork"}},
      {"-s", "LETTER.TXT", "open ps2.scr 1", "\n\nERROR - Cannot open assembled file.\n\n", {"LETTER.TXT", "scwork"}},
      {"-u",
       "LETTER.SCR",
       "open ps1.usr 1",
       "\n\nERROR - Decoding information not found.\n\n",
       {"LETTER.SCR", "scwork.SCR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + " " + c.fault);
    ScratchDir dir;
    const Outcome run = run_over_letter(dir, c.op, c.input, c.fault);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, c.message);
    EXPECT_EQ(entries_of(dir.path()), c.left);
  }
}

// What the rest of unscrambling makes of a file the run left, read as a
// text file: the file holds what the first `steps_done` steps of
// unscrambling pass `pass` leave, or the input of that pass for 0.
std::string unscrambled_rest(std::string file, int pass, std::size_t steps_done) {
  std::erase(file, '\r');
  const PassKeys keys(kPassword);
  for (; pass < kPasses; ++pass, steps_done = 0) {
    const auto steps = pass_steps(Direction::kUnscramble);
    for (std::size_t i = steps_done; i < steps.size(); ++i) {
      const auto stage = make_stage(Direction::kUnscramble, steps[i], pass, keys, {});
      MemorySource in(file);
      StringSink out;
      run_stage(*stage, in, out);
      file = out.str();
    }
  }
  return file;
}

// A step that cannot open its input and deletes nothing leaves what the
// steps before it wrote, each whole: the pass's input (the earlier passes'
// result) and, unscrambling, the decoys stripped from it.
TEST(PassFiles, AFailureInALaterPassLeavesTheEarlierStepsWholeResults) {
  struct Left {
    std::string name;
    int pass;  // of unscrambling, whose steps the file stands between
    std::size_t steps_done;
  };
  struct Case {
    std::string op, input, fault;
    std::vector<Left> left;
  };
  // The work file is opened once for its size before the check reads it.
  const Case cases[] = {
      {"-s", "LETTER.TXT", "open scwork 4", {{"scwork", 2, 0}}},                          // pass 1, substitution
      {"-s", "LETTER.TXT", "open scwork 5", {{"scwork", 1, 0}}},                          // pass 2, substitution
      {"-u", "LETTER.SCR", "open psx.usr 1", {{"scwork.SCR", 0, 0}, {"psx.usr", 0, 1}}},  // pass 0, closing marker
      {"-u", "LETTER.SCR", "open psx.usr 2", {{"scwork.SCR", 1, 0}, {"psx.usr", 1, 1}}},  // pass 1
      {"-u", "LETTER.SCR", "open psx.usr 3", {{"scwork.SCR", 2, 0}, {"psx.usr", 2, 1}}},  // pass 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + " " + c.fault);
    ScratchDir dir;
    const Outcome run = run_over_letter(dir, c.op, c.input, c.fault);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, "\n\nERROR - Cannot open input file.\n\n");
    Names names{c.input};
    for (const Left& left : c.left) names.push_back(left.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(entries_of(dir.path()), names);
    for (const Left& left : c.left) {
      SCOPED_TRACE(left.name);
      EXPECT_EQ(unscrambled_rest(read_file(dir / left.name), left.pass, left.steps_done), letter());
    }
  }
}

// The first step that fails decides the message, also where a later step
// of the same pass would have failed sooner had it run: here pass 1's
// substitution cannot read its whole input, and every later step of that
// pass would have written past the file-size limit, which no file of
// pass 0 reaches.
TEST(PassFiles, AnEarlierStepsFailureWinsOverALaterOnes) {
  std::string text;
  while (text.size() < (4u << 20)) text += letter();
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", text);
  // The 21st read of the work file, in pieces of 512 KiB: the check's one,
  // pass 0's ten (the last finds the end), then pass 1's tenth.
  const Outcome run =
      Running(dir.path(), {"-s", kPassword, "LETTER.TXT"},
              {.file_size_limit = 5'600'000, .environment = io_fault_environment("read-once scwork 21")})
          .wait();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.after_banner, "\n\nERROR - Cannot read file - scwork\n\n");
  EXPECT_EQ(entries_of(dir.path()), Names{"LETTER.TXT"});
}

}  // namespace
}  // namespace veltrix::testing::faults
