// The filter: "-" for the file reads the text from standard input and
// writes the result to standard output, nothing else on it, and only once
// the whole run has succeeded. It makes no work files, and what it holds
// beyond its memory has no name; the current directory is never touched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "program/screen.h"
#include "support/carried_digits.h"
#include "support/run_program.h"

namespace veltrix::testing {
namespace {

namespace fs = std::filesystem;

std::string cannot(const std::string& what, const std::string& name) {
  return "\n\nERROR - Cannot " + what + " file - " + name + "\n\n";
}

// Points TMPDIR at a scratch directory of the test's for as long as it
// lives, so the test sees where the filter's own directory went.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    set_environment("TMPDIR", dir_.path().string());
  }
  ~TemporaryDirectory() { set_environment("TMPDIR", old_); }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  std::vector<std::string> entries() const { return dir_.entries(); }

 private:
  ScratchDir dir_;
  std::optional<std::string> old_;
};

struct Both {
  std::string file_form, filter_form;
};

// The same operation through the file form and through the filter.
Both through_both_forms(const std::string& operation, const std::string& input_name, const std::string& input,
                        const std::string& output_name) {
  ScratchDir files, filter;
  write_file(files / input_name, input);
  const Outcome file_run = run_veltrix(files.path(), {operation, kPassword, input_name});
  const StreamsOutcome filter_run = run_veltrix_with_streams(filter.path(), {operation, kPassword, "-"}, input);
  EXPECT_EQ(file_run.status, 0) << file_run.after_banner;
  EXPECT_EQ(filter_run.status, 0) << filter_run.errors;
  EXPECT_EQ(filter_run.errors, "") << "screens went to a standard error that is no terminal";
  EXPECT_EQ(filter.entries(), std::vector<std::string>{}) << "the filter wrote into the current directory";
  return {read_file(files / output_name), filter_run.output};
}

// The clock seeds the decoy digits, so the two forms may draw other ones:
// each writes what the pipeline in memory writes with the digits its file
// carries. Unscrambling draws nothing, so there the bytes are the same.
TEST(Filter, WritesWhatTheFileFormWritesBothWays) {
  const std::string text = prose(5000) + "\n\twith a tab, a \\ and 0xFF \xFF.\n";
  const Both scrambled = through_both_forms("-s", "LETTER.TXT", text, "LETTER.SCR");
  const std::optional<std::vector<int>> file_digits = digits_carried_by(scrambled.file_form, text, kPassword);
  const std::optional<std::vector<int>> filter_digits = digits_carried_by(scrambled.filter_form, text, kPassword);
  EXPECT_TRUE(file_digits) << "no digits make the pipeline write the file form's file";
  EXPECT_TRUE(filter_digits) << "no digits make the pipeline write the filter's output";
  const Both plain = through_both_forms("-u", "LETTER.SCR", scrambled.filter_form, "LETTER");
  EXPECT_TRUE(plain.filter_form == plain.file_form);
  EXPECT_TRUE(plain.filter_form == with_crlf(text));
}

// A result beyond what the filter holds in memory goes through its
// temporary file, and nothing of that stays. (Unscrambling depends on no
// clock, so each form reads what the other wrote.)
TEST(Filter, HoldsALargeResultBeyondItsMemory) {
  const std::string text = prose(3'000'000);
  ScratchDir files, filter;
  write_file(files / "LONG.TXT", text);
  ASSERT_EQ(run_veltrix(files.path(), {"-s", kPassword, "LONG.TXT"}).status, 0);
  StreamsOutcome plain, scrambled;
  {
    TemporaryDirectory temporary;
    plain = run_veltrix_with_streams(filter.path(), {"-u", kPassword, "-"}, read_file(files / "LONG.SCR"));
    scrambled = run_veltrix_with_streams(filter.path(), {"-s", kPassword, "-"}, text);
    EXPECT_EQ(temporary.entries(), std::vector<std::string>{});
  }
  EXPECT_EQ(plain.status, 0) << plain.errors;
  EXPECT_TRUE(plain.output == with_crlf(text));
  ASSERT_EQ(scrambled.status, 0) << scrambled.errors;
  write_file(files / "FILTERED.SCR", scrambled.output);
  ASSERT_EQ(run_veltrix(files.path(), {"-u", kPassword, "FILTERED.SCR"}).status, 0);
  EXPECT_TRUE(read_file(files / "FILTERED") == with_crlf(text));
  EXPECT_EQ(filter.entries(), std::vector<std::string>{});
}

TEST(Filter, UnscramblesAWholeMail) {
  ScratchDir dir;
  const std::string text = prose(2000);
  const StreamsOutcome scrambled = run_veltrix_with_streams(dir.path(), {"-s", kPassword, "-"}, text);
  ASSERT_EQ(scrambled.status, 0) << scrambled.errors;
  const std::string mail =
      "From: ruth@example.org\nSubject: the seeds\n\nAs promised:\n\n" + scrambled.output + "\n-- \nRuth\n";
  const StreamsOutcome plain = run_veltrix_with_streams(dir.path(), {"-U", kPassword, "-"}, mail);
  EXPECT_EQ(plain.status, 0) << plain.errors;
  EXPECT_EQ(plain.errors, "");
  EXPECT_TRUE(plain.output == with_crlf(text));
}

// Every refusal and failure leaves standard output empty and says why on
// standard error; the caution lets the run go on.
TEST(Filter, EveryFailureLeavesStandardOutputEmpty) {
  ScratchDir dir;
  const std::string text = prose(3000);
  const StreamsOutcome scrambled = run_veltrix_with_streams(dir.path(), {"-s", kPassword, "-"}, text);
  ASSERT_EQ(scrambled.status, 0);
  const std::string cut = scrambled.output.substr(0, scrambled.output.rfind("-=Quorvanel"));
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string errors;
  };
  const Case cases[] = {
      {{"-s", "1234567", "-"}, text, usage_text() + "\nERROR - Password MUST be 8 digits!\n\n"},
      {{"-s", "1234567x", "-"}, text, usage_text() + "\nERROR - Password MUST be numeric!\n\n"},
      {{"-x", kPassword, "-"}, text, usage_text() + "\nERROR - Invalid Command.\n\n"},
      {{"-s", kPassword, "-"}, "too short", "ERROR - File is too small to encode.\n\n"},
      {{"-s", kPassword, "-"}, std::string(100, '='), "ERROR - Cannot effectively encode this file.\n\n"},
      {{"-u", kPassword, "-"}, text, "\n\nERROR - Cannot find '-=Quorvanel ][=-' marker.\n\n"},
      {{"-u", "13572468", "-"}, scrambled.output, "\n\nERROR - Cannot find '-=Quorvanel ][=-' marker.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const StreamsOutcome run = run_veltrix_with_streams(dir.path(), c.args, c.input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, c.errors);
  }
  const StreamsOutcome caution = run_veltrix_with_streams(dir.path(), {"-u", kPassword, "-"}, cut);
  EXPECT_EQ(caution.status, 0);
  EXPECT_EQ(caution.errors, "\n\nCAUTION: End-of-file mark NOT found.\n\n");
  EXPECT_FALSE(caution.output.empty());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// A standard output the run cannot write to fails it, after all its work,
// and leaves nothing of it behind.
void expect_write_failure_on(StandardOutput output) {
  if (const std::string why = standard_output_refusal(output); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  write_file(dir / "in", prose(200000));
  TemporaryDirectory temporary;
  const FilesOutcome run =
      run_veltrix_between_files(dir.path(), {"-s", kPassword, "-"}, dir / "in", dir / "errors", output);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(dir / "errors"), cannot("write", "standard output"));
  EXPECT_EQ(temporary.entries(), std::vector<std::string>{}) << "the run's own directory stayed";
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"errors", "in"}));
}

TEST(Filter, AClosedStandardOutputFailsTheRun) { expect_write_failure_on(StandardOutput::kClosed); }
TEST(Filter, APipeNobodyReadsFailsTheRun) { expect_write_failure_on(StandardOutput::kPipeNobodyReads); }
TEST(Filter, AFullDiskAsStandardOutputFailsTheRun) { expect_write_failure_on(StandardOutput::kFullDisk); }

// An invalid operation word is reported before anything is read.
TEST(Filter, AnInvalidOperationReadsNothing) {
  ScratchDir dir;
  write_file(dir / "in", prose(3000));
  const FilesOutcome run = run_veltrix_between_files(dir.path(), {"-x", kPassword, "-"}, dir / "in", dir / "errors",
                                                     StandardOutput::kNullDevice);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.input_read, 0u) << "the run read its input";
  EXPECT_EQ(read_file(dir / "errors"), usage_text() + "\nERROR - Invalid Command.\n\n");
}

// Nothing of the run stays under TMPDIR, and the current directory is
// neither written nor locked, so the filter works where the user may not
// write.
TEST(Filter, WorksInADirectoryItMayNotTouch) {
  ScratchDir dir;
  TemporaryDirectory temporary;
  const std::string text = prose(4000);
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const fs::file_time_type before = fs::last_write_time(dir.path());
  const StreamsOutcome scrambled = run_veltrix_with_streams(dir.path(), {"-s", kPassword, "-"}, text);
  const StreamsOutcome plain = run_veltrix_with_streams(dir.path(), {"-u", kPassword, "-"}, scrambled.output);
  const fs::file_time_type after = fs::last_write_time(dir.path());
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(scrambled.status, 0) << scrambled.errors;
  EXPECT_EQ(plain.status, 0) << plain.errors;
  EXPECT_TRUE(plain.output == with_crlf(text));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
  EXPECT_EQ(before, after);
  EXPECT_EQ(temporary.entries(), std::vector<std::string>{});
}

// With standard error on a terminal the screens go there, cleared as on
// standard output; standard output holds the text alone.
TEST(Filter, ScreensGoToStandardErrorOnATerminalOnly) {
  ScratchDir dir;
  const std::string text = prose(3000);
  StreamsOutcome run;
  try {
    run = run_veltrix_with_streams(dir.path(), {"-s", kPassword, "-"}, text, true);
  } catch (const std::runtime_error& no_terminal) {
    GTEST_SKIP() << "no terminal here: " << no_terminal.what();
  }
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string clear = "\x1b[2J\x1b[H";
  EXPECT_EQ(run.errors, clear + title_text() + clear + banner_text() + clear + banner_text() + clear + banner_text() +
                            clear + banner_text());
  EXPECT_EQ(run.output.substr(0, 18), "-=Quorvanel ][=-\r\n");
  const StreamsOutcome piped = run_veltrix_with_streams(dir.path(), {"-u", kPassword, "-"}, run.output);
  EXPECT_EQ(piped.errors, "");
  EXPECT_TRUE(piped.output == with_crlf(text));
}

}  // namespace
}  // namespace veltrix::testing
