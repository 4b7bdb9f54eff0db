// A write that fails part-way, in every stage of a run and in the final
// copy: the run names the file, removes every work file and temporary,
// leaves the user's files exactly as they were and ends with status 1.
#include <gtest/gtest.h>

#include <string>

#include "program/faults/fault_support.h"

namespace veltrix::testing::faults {
namespace {

const std::string kOldScrambled = "an earlier scrambled letter\r\n";
const std::string kOldPlain = "an earlier plain letter\r\n";

std::string cannot_write(const std::string& name) { return "\n\nERROR - Cannot write file - " + name + "\n\n"; }

// Every file a scramble of letter() under kPassword writes, in order, with
// its size: the copy in 3000; pass 0 ps1.scr 3673, ps2.scr 3795, ps3.scr
// 3797, scwork.SCR 3837; pass 1 4519, 4669, 4671, 4711; pass 2 6139, 6343,
// 6345, 6389; then the final copy, 6389 again. A limit below a file's size
// and at least the size of every file before it fails that file and no
// earlier one. The banners tell the passes apart: one after the copy in
// and one after each finished pass.
TEST(WriteFault, FileSizeLimitInEveryScrambleStage) {
  struct Case {
    rlim_t limit;
    std::string fails;
    std::size_t banners_after_title;
  };
  const Case cases[] = {
      {0, "scwork", 0},     {2999, "scwork", 0},     {3300, "ps1.scr", 1}, {3700, "ps2.scr", 1},
      {3796, "ps3.scr", 1}, {3820, "scwork.SCR", 1}, {4200, "ps1.scr", 2}, {4600, "ps2.scr", 2},
      {4670, "ps3.scr", 2}, {4700, "scwork.SCR", 2}, {5000, "ps1.scr", 3}, {6200, "ps2.scr", 3},
      {6344, "ps3.scr", 3}, {6388, "scwork.SCR", 3},
  };
  const std::size_t title_banners = banners_in(title_text());
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    ScratchDir dir;
    write_file(dir / "LETTER.TXT", letter());
    write_file(dir / "LETTER.SCR", kOldScrambled);
    Outcome run = run_limited(dir.path(), {"-s", kPassword, "LETTER.TXT"}, c.limit);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, cannot_write(c.fails));
    EXPECT_EQ(banners_in(run.output), title_banners + c.banners_after_title);
    EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER.SCR", "LETTER.TXT"}));
    EXPECT_EQ(read_file(dir / "LETTER.SCR"), kOldScrambled);
    EXPECT_EQ(read_file(dir / "LETTER.TXT"), letter());
  }
}

// Unscrambling only shrinks the text, so a size limit can only fail its
// copy in; the later stages are reached by a full disk below.
TEST(WriteFault, FileSizeLimitInTheUnscrambleCopyIn) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", letter());
  ASSERT_EQ(run_veltrix(dir.path(), {"-s", kPassword, "LETTER.TXT"}).status, 0);
  const std::string scrambled = read_file(dir / "LETTER.SCR");
  write_file(dir / "LETTER", kOldPlain);
  Outcome run = run_limited(dir.path(), {"-u", kPassword, "LETTER"}, scrambled.size() - 1);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.after_banner, cannot_write("scwork.SCR"));
  EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER", "LETTER.SCR", "LETTER.TXT"}));
  EXPECT_EQ(read_file(dir / "LETTER"), kOldPlain);
  EXPECT_EQ(read_file(dir / "LETTER.SCR"), scrambled);
}

// A full disk: a tmpfs just too small, skipped where no mount namespace can
// be had. tmpfs counts whole 4 KiB pages, so a file of 3000 bytes takes one
// and one of 6389 takes two.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = private_mounts(); !why.empty()) GTEST_SKIP() << "no tmpfs for a full disk: " << why;
  }
  static constexpr std::size_t kPage = 4096;
};

// The stages all succeed and only the final copy into the output's own
// directory runs out of room, after its first page.
TEST_F(FullDisk, FinalCopyOfAScramble) {
  ScratchDir dir;
  fs::create_directory(dir / "DOCS");
  Tmpfs docs(dir / "DOCS", 3 * kPage);
  write_file(dir / "DOCS/LETTER.TXT", letter());
  write_file(dir / "DOCS/LETTER.SCR", kOldScrambled);
  Outcome run = run_veltrix(dir.path(), {"-s", kPassword, "DOCS/LETTER.TXT"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.after_banner, cannot_write("DOCS/LETTER.SCR"));
  EXPECT_EQ(entries_of(dir.path()), (Names{"DOCS"}));
  EXPECT_EQ(entries_of(dir / "DOCS"), (Names{"LETTER.SCR", "LETTER.TXT"}));
  EXPECT_EQ(read_file(dir / "DOCS/LETTER.SCR"), kOldScrambled);
}

TEST_F(FullDisk, FinalCopyOfAnUnscramble) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", letter());
  ASSERT_EQ(run_veltrix(dir.path(), {"-s", kPassword, "LETTER.TXT"}).status, 0);
  const std::string scrambled = read_file(dir / "LETTER.SCR");
  ASSERT_EQ(scrambled.size(), 6389u);
  fs::create_directory(dir / "DOCS");
  Tmpfs docs(dir / "DOCS", 3 * kPage);
  write_file(dir / "DOCS/LETTER.SCR", scrambled);
  write_file(dir / "DOCS/LETTER", kOldPlain);  // the last page
  Outcome run = run_veltrix(dir.path(), {"-u", kPassword, "DOCS/LETTER.TXT"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.after_banner, cannot_write("DOCS/LETTER"));
  EXPECT_EQ(entries_of(dir.path()), (Names{"DOCS", "LETTER.SCR", "LETTER.TXT"}));
  EXPECT_EQ(entries_of(dir / "DOCS"), (Names{"LETTER", "LETTER.SCR"}));
  EXPECT_EQ(read_file(dir / "DOCS/LETTER"), kOldPlain);
  EXPECT_EQ(read_file(dir / "DOCS/LETTER.SCR"), scrambled);
}

// Putting the output in place on another file system fails after the copy
// is complete: the output name is a directory, or another user's file in
// a sticky directory. The copy goes with the run's other files, under
// whatever name it was given meanwhile.
TEST_F(FullDisk, AFailedPublishLeavesNoCopy) {
  struct Case {
    const char* what;
    bool another_users_file;
  };
  for (const Case c : {Case{"a directory at the output name", false}, Case{"another user's file there", true}}) {
    SCOPED_TRACE(c.what);
    if (c.another_users_file && !second_user_refusal().empty()) continue;
    ScratchDir dir;
    fs::create_directory(dir / "DOCS");
    Tmpfs docs(dir / "DOCS", 64 * kPage);
    write_file(dir / "DOCS/LETTER.TXT", letter());
    std::optional<uid_t> user;
    if (c.another_users_file) {
      make_sticky_shared(dir / "DOCS");
      write_file(dir / "DOCS/LETTER.SCR", kOldScrambled);
      give(dir / "DOCS/LETTER.SCR", kOtherUser);
      give(dir / "DOCS/LETTER.TXT", kUser);
      give(dir.path(), kUser);
      user = kUser;
    } else {
      fs::create_directory(dir / "DOCS/LETTER.SCR");
    }
    const Outcome run = Running(dir.path(), {"-s", kPassword, "DOCS/LETTER.TXT"}, {.user = user}).wait();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, cannot_write("DOCS/LETTER.SCR"));
    EXPECT_EQ(entries_of(dir.path()), (Names{"DOCS"}));
    EXPECT_EQ(entries_of(dir / "DOCS"), (Names{"LETTER.SCR", "LETTER.TXT"}));
    if (c.another_users_file) {
      EXPECT_EQ(read_file(dir / "DOCS/LETTER.SCR"), kOldScrambled);
    }
  }
}

// Closing the copy on the other file system reports a write it had put
// off: the run ends with the write message before the copy is put in
// place, so the old output stands as it was, and no copy is left. (The
// copy is made without a name, which the system shows as "#" and its
// inode until it is put in place.)
TEST_F(FullDisk, AFailedCloseOfTheCopyKeepsTheOldOutput) {
  ScratchDir dir;
  fs::create_directory(dir / "DOCS");
  Tmpfs docs(dir / "DOCS", 64 * kPage);
  write_file(dir / "DOCS/LETTER.TXT", letter());
  write_file(dir / "DOCS/LETTER.SCR", kOldScrambled);
  const Outcome run = run_with_io_fault(dir.path(), {"-s", kPassword, "DOCS/LETTER.TXT"}, "close #* 1");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.after_banner, cannot_write("DOCS/LETTER.SCR"));
  EXPECT_EQ(entries_of(dir.path()), (Names{"DOCS"}));
  EXPECT_EQ(entries_of(dir / "DOCS"), (Names{"LETTER.SCR", "LETTER.TXT"}));
  EXPECT_EQ(read_file(dir / "DOCS/LETTER.SCR"), kOldScrambled);
}

// The whole run on a small disk. Unscrambling holds the input (2 pages),
// the old output (1), "scwork.SCR" (2), then "psx.usr" (2) and "ps0.usr"
// (2) at once; later stages never need more than that.
TEST_F(FullDisk, DuringAnUnscramble) {
  std::string scrambled;
  {
    ScratchDir source;
    write_file(source / "LETTER.TXT", letter());
    ASSERT_EQ(run_veltrix(source.path(), {"-s", kPassword, "LETTER.TXT"}).status, 0);
    scrambled = read_file(source / "LETTER.SCR");
  }
  struct Case {
    std::size_t pages;
    std::string fails;
  };
  for (const Case& c : {Case{4, "scwork.SCR"}, Case{6, "psx.usr"}, Case{8, "ps0.usr"}}) {
    SCOPED_TRACE(std::to_string(c.pages) + " pages");
    ScratchDir dir;
    Tmpfs disk(dir.path(), c.pages * kPage);
    write_file(dir / "LETTER.SCR", scrambled);
    write_file(dir / "LETTER", kOldPlain);
    Outcome run = run_veltrix(dir.path(), {"-u", kPassword, "LETTER"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, cannot_write(c.fails));
    EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER", "LETTER.SCR"}));
    EXPECT_EQ(read_file(dir / "LETTER"), kOldPlain);
  }
}

// Scrambling grows the text pass by pass and holds a stage's input and
// output at once: with the input and the old output on the disk, the first
// pass needs 5 pages and the last 8, both first in "ps2.scr".
TEST_F(FullDisk, DuringAScramble) {
  struct Case {
    std::size_t pages;
    std::string fails;
    std::size_t banners_after_title;
  };
  const std::size_t title_banners = banners_in(title_text());
  for (const Case& c : {Case{4, "ps2.scr", 1}, Case{7, "ps2.scr", 3}}) {
    SCOPED_TRACE(std::to_string(c.pages) + " pages");
    ScratchDir dir;
    Tmpfs disk(dir.path(), c.pages * kPage);
    write_file(dir / "LETTER.TXT", letter());
    write_file(dir / "LETTER.SCR", kOldScrambled);
    Outcome run = run_veltrix(dir.path(), {"-s", kPassword, "LETTER.TXT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, cannot_write(c.fails));
    EXPECT_EQ(banners_in(run.output), title_banners + c.banners_after_title);
    EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER.SCR", "LETTER.TXT"}));
    EXPECT_EQ(read_file(dir / "LETTER.SCR"), kOldScrambled);
  }
}

}  // namespace
}  // namespace veltrix::testing::faults
