// The files between the steps of a pass and between passes, under faults
// only a preloaded library can cause: a rename that fails, an input that
// cannot be opened again. The message names the file the step failed on,
// and the step's deletion set goes.
#include <gtest/gtest.h>

#include <string>

#include "program/faults/fault_support.h"

namespace veltrix::testing::faults {
namespace {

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
    write_file(dir / c.input, c.op == "-s" ? letter() : scrambled_form(letter()));
    const Outcome run = run_with_io_fault(dir.path(), {c.op, kPassword, "LETTER.TXT"}, c.fault);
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
    write_file(dir / c.input, c.op == "-s" ? letter() : scrambled_form(letter()));
    const Outcome run = run_with_io_fault(dir.path(), {c.op, kPassword, "LETTER.TXT"}, c.fault);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, c.message);
    EXPECT_EQ(entries_of(dir.path()), c.left);
  }
}

}  // namespace
}  // namespace veltrix::testing::faults
