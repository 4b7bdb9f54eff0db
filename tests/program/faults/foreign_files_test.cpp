// Files at the run's names that this run did not make: the user's own, or
// another user's in a shared directory, or a directory. The run never
// takes one for its own work file and never removes one on failing.
#include <gtest/gtest.h>

#include <string>

#include "program/faults/fault_support.h"

namespace veltrix::testing::faults {
namespace {

// A failing run removes what it made, never a file of the user's that
// happens to bear a name of the other direction's chain.
TEST(ForeignFiles, AFailingRunRemovesOnlyWhatItMade) {
  struct Case {
    std::string op, input, fault, message;
    Names own;  // the user's files at the other direction's names
  };
  const Case cases[] = {
      {"-s",
       "LETTER.TXT",
       "write ps2.scr 1",
       "\n\nERROR - Cannot write file - ps2.scr\n\n",
       {"ps0.usr", "ps1.usr", "ps2.usr", "psx.usr"}},
      {"-u",
       "LETTER.SCR",
       "write ps1.usr 1",
       "\n\nERROR - Cannot write file - ps1.usr\n\n",
       {"ps1.scr", "ps2.scr", "ps3.scr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    ScratchDir dir;
    write_file(dir / c.input, c.op == "-s" ? letter() : scrambled_form(letter()));
    for (const std::string& name : c.own) write_file(dir / name, "the user's own " + name + "\n");
    const Outcome run = run_with_io_fault(dir.path(), {c.op, kPassword, "LETTER.TXT"}, c.fault);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, c.message);
    for (const std::string& name : c.own) {
      ASSERT_TRUE(fs::exists(dir / name)) << name << " went with the run's files";
      EXPECT_EQ(read_file(dir / name), "the user's own " + name + "\n");
    }
  }
}

// Another user's file at the work file's name, in a sticky directory where
// the run may not remove it, and no input: the first step finds no work
// file of the run's own instead of reading the other user's text.
TEST(ForeignFiles, AnotherUsersWorkFileIsNeverTakenForTheInput) {
  if (const std::string why = second_user_refusal(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    std::string op, work_file, planted, message;
  };
  const Case cases[] = {
      {"-s", "scwork", letter(), "ERROR - Cannot open workfile.\n\n"},
      {"-u", "scwork.SCR", scrambled_form(letter()), "\n\nERROR - Cannot open input file.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + " with another user's " + c.work_file);
    ScratchDir root;
    const fs::path dir = root / "shared";
    fs::create_directory(dir);
    make_sticky_shared(dir);
    write_file(dir / c.work_file, c.planted);
    fs::permissions(dir / c.work_file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                           fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    give(dir / c.work_file, kOtherUser);
    const Outcome run = Running(dir, {c.op, kPassword, "ABSENT.TXT"}, {.user = kUser}).wait();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, c.message);
    EXPECT_EQ(entries_of(dir), Names{c.work_file}) << "the other user's text was taken for the input";
    EXPECT_EQ(read_file(dir / c.work_file), c.planted);
  }
}

// A directory at the work file's name is no work file: the step that
// reads it says it cannot open it, and the directory stays.
TEST(ForeignFiles, ADirectoryAtTheWorkFileIsNoWorkFile) {
  struct Case {
    std::string op, work_file, message;
  };
  for (const Case& c : {Case{"-s", "scwork", "ERROR - Cannot open workfile.\n\n"},
                        Case{"-u", "scwork.SCR", "\n\nERROR - Cannot open input file.\n\n"}}) {
    SCOPED_TRACE(c.op);
    ScratchDir dir;
    fs::create_directory(dir / c.work_file);
    const Outcome run = run_veltrix(dir.path(), {c.op, kPassword, "ABSENT.TXT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, c.message);
    EXPECT_EQ(entries_of(dir.path()), Names{c.work_file});
  }
}

}  // namespace
}  // namespace veltrix::testing::faults
