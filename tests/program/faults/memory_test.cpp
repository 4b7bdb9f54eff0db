// Runs under an address-space limit (`ulimit -v`): a run that cannot have
// the memory it needs ends as any failing run does, with its files gone,
// its message where its other messages go and status 1; never by an
// abort.
#include <gtest/gtest.h>

#include <string>

#include "program/faults/fault_support.h"

namespace veltrix::testing::faults {
namespace {

const std::string kNotEnoughMemory = "\nERROR - Not enough memory.\n\n";

// About 1 MB, so that the run's buffers are what a tight limit denies.
std::string long_letter() {
  std::string text;
  while (text.size() < 1'000'000) text += letter();
  return text;
}

// From a limit too small for the system to start the program at all up to
// one it has room under, in small steps: every run that starts either
// completes or ends with the memory message and leaves nothing.
TEST(Memory, ARunOutOfMemoryEndsWithItsMessageAndLeavesNothing) {
  if (kSanitized) GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here";
  const std::string text = long_letter();
  const std::string scrambled = scrambled_form(text);
  int refused = 0, completed = 0;
  for (rlim_t limit = 2 << 20; limit <= 40 << 20 && completed < 2; limit += 128 << 10) {
    for (const bool filter : {false, true}) {
      SCOPED_TRACE(std::to_string(limit >> 10) + " KiB, " + (filter ? "the filter" : "the file form"));
      ScratchDir dir, temporary;
      write_file(dir / "LETTER.SCR", scrambled);
      const int input = ::open((dir / "LETTER.SCR").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(input, 0);
      // The filter's messages go to standard error: here into a file.
      const fs::path errors = temporary.path().parent_path() / (temporary.path().filename().string() + ".errors");
      const int error_file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(error_file, 0);
      Running run(dir.path(), {"-u", kPassword, filter ? "-" : "LETTER.SCR"},
                  {.address_space_limit = limit,
                   .environment = filter ? Names{"TMPDIR=" + temporary.path().string()} : Names{},
                   .standard_input = input,
                   .standard_error = error_file});
      ::close(error_file);
      ::close(input);
      const Outcome outcome = run.wait();
      const std::string messages = filter ? read_file(errors) : outcome.after_banner;
      fs::remove(errors);
      EXPECT_EQ(entries_of(temporary.path()), Names{});
      if (outcome.output.empty() && messages.find("ERROR") == std::string::npos) {
        // The system could not load the program, or its runtime could not
        // start: nothing of the run began.
        EXPECT_NE(outcome.status, 0);
        EXPECT_EQ(entries_of(dir.path()), Names{"LETTER.SCR"});
        continue;
      }
      if (outcome.status == 0) {
        ++completed;
        EXPECT_TRUE((filter ? outcome.output : read_file(dir / "LETTER")) == with_crlf(text));
        continue;
      }
      ++refused;
      EXPECT_EQ(outcome.status, 1) << messages;
      EXPECT_EQ(messages, kNotEnoughMemory);
      EXPECT_EQ(entries_of(dir.path()), Names{"LETTER.SCR"});
      if (filter) {
        EXPECT_EQ(outcome.output, "");
      }
    }
  }
  EXPECT_GT(refused, 0) << "no limit was tight enough";
  EXPECT_GT(completed, 0) << "no limit left room enough";
}

}  // namespace
}  // namespace veltrix::testing::faults
