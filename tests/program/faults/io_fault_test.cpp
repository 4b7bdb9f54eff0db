// A disk that fails one file's reads, writes or flush, in the stages a
// size limit or a full disk cannot single out: every stage that reads, the
// unscramble stages that write, and the flush of the final work file. The
// run names the file, leaves no work file or temporary, keeps the user's
// files as they were and ends with status 1.
#include <gtest/gtest.h>

#include <string>

#include "program/faults/fault_support.h"

namespace veltrix::testing::faults {
namespace {

const std::string kOldScrambled = "an earlier scrambled letter\r\n";
const std::string kOldPlain = "an earlier plain letter\r\n";

struct Case {
  std::string fault;    // KIND NAME N, see io_fault.cpp
  std::string message;  // after the last banner
};

std::string cannot(const std::string& what, const std::string& name) {
  return "\n\nERROR - Cannot " + what + " file - " + name + "\n\n";
}

TEST(IoFault, EveryScrambleStage) {
  const Case cases[] = {
      {"read LETTER.TXT 1", cannot("read", "LETTER.TXT")},    // the copy in
      {"read scwork 1", cannot("read", "scwork")},            // the suitability check
      {"read scwork 2", cannot("read", "scwork")},            // pass 0, substitution
      {"read ps1.scr 1", cannot("read", "ps1.scr")},          // pass 0, assembly
      {"read ps2.scr 2", cannot("read", "ps2.scr")},          // pass 1, transposition
      {"read ps3.scr 3", cannot("read", "ps3.scr")},          // pass 2, envelope
      {"read scwork 4", cannot("read", "scwork")},            // pass 2, substitution
      {"fsync scwork.SCR 1", cannot("write", "LETTER.SCR")},  // the final work file, before its rename
      // A file's first close is its writer's: one that reports a write put
      // off until then.
      {"close scwork 1", cannot("write", "scwork")},          // the copy in
      {"close ps1.scr 1", cannot("write", "ps1.scr")},        // pass 0, substitution
      {"close ps2.scr 1", cannot("write", "ps2.scr")},        // pass 0, assembly
      {"close ps3.scr 1", cannot("write", "ps3.scr")},        // pass 0, transposition
      {"close scwork.SCR 1", cannot("write", "scwork.SCR")},  // pass 0, envelope
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ScratchDir dir;
    write_file(dir / "LETTER.TXT", letter());
    write_file(dir / "LETTER.SCR", kOldScrambled);
    Outcome run = run_with_io_fault(dir.path(), {"-s", kPassword, "LETTER.TXT"}, c.fault);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, c.message);
    EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER.SCR", "LETTER.TXT"}));
    EXPECT_EQ(read_file(dir / "LETTER.SCR"), kOldScrambled);
  }
}

TEST(IoFault, EveryUnscrambleStage) {
  std::string scrambled;
  {
    ScratchDir source;
    write_file(source / "LETTER.TXT", letter());
    ASSERT_EQ(run_veltrix(source.path(), {"-s", kPassword, "LETTER.TXT"}).status, 0);
    scrambled = read_file(source / "LETTER.SCR");
  }
  const Case cases[] = {
      {"read LETTER.SCR 1", cannot("read", "LETTER.SCR")},  // the copy in
      {"read scwork.SCR 1", cannot("read", "scwork.SCR")},  // pass 0, marker search
      {"read psx.usr 1", cannot("read", "psx.usr")},        // pass 0, closing marker
      {"write ps0.usr 1", cannot("write", "ps0.usr")},
      {"read ps0.usr 1", cannot("read", "ps0.usr")},  // pass 0, transposition
      {"write ps1.usr 1", cannot("write", "ps1.usr")},
      {"read ps1.usr 2", cannot("read", "ps1.usr")},  // pass 1, assembly
      {"write ps2.usr 2", cannot("write", "ps2.usr")},
      {"read ps2.usr 3", cannot("read", "ps2.usr")},  // pass 2, substitution
      {"write scwork 3", cannot("write", "scwork")},
      {"fsync scwork 1", cannot("write", "LETTER")},          // the final work file, before its rename
      {"close scwork.SCR 1", cannot("write", "scwork.SCR")},  // the copy in
      {"close psx.usr 1", cannot("write", "psx.usr")},        // pass 0, decoys out
      {"close ps0.usr 1", cannot("write", "ps0.usr")},        // pass 0, closing marker
      {"close ps1.usr 1", cannot("write", "ps1.usr")},        // pass 0, transposition
      {"close ps2.usr 1", cannot("write", "ps2.usr")},        // pass 0, assembly
      {"close scwork 1", cannot("write", "scwork")},          // pass 0, substitution
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ScratchDir dir;
    write_file(dir / "LETTER.SCR", scrambled);
    write_file(dir / "LETTER", kOldPlain);
    Outcome run = run_with_io_fault(dir.path(), {"-u", kPassword, "LETTER"}, c.fault);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, c.message);
    EXPECT_EQ(entries_of(dir.path()), (Names{"LETTER", "LETTER.SCR"}));
    EXPECT_EQ(read_file(dir / "LETTER"), kOldPlain);
    EXPECT_EQ(read_file(dir / "LETTER.SCR"), scrambled);
  }
}

// Publishing checks what the output name holds once its file is there:
// where another process put its own file there at once, or the output's
// mode cannot be set, the run fails with the write message.
TEST(IoFault, PublishingFailsWhereTheOutputIsNotTheRunsOwnAndWhole) {
  for (const std::string fault : {"displace LETTER.SCR 1", "fchmod LETTER.SCR 1"}) {
    SCOPED_TRACE(fault);
    ScratchDir dir;
    write_file(dir / "LETTER.TXT", letter());
    const Outcome run = run_with_io_fault(dir.path(), {"-s", kPassword, "LETTER.TXT"}, fault);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, cannot("write", "LETTER.SCR"));
    if (fault.starts_with("displace")) {
      EXPECT_EQ(read_file(dir / "LETTER.SCR"), "another process's file\n");
    }
  }
}

// The fault library itself: with no fault chosen, or one that never comes
// to pass, the run is untouched.
TEST(IoFault, RunIsUntouchedWithoutAFault) {
  for (const std::string fault : {"", "write NOSUCHFILE 1", "read ps1.scr 4"}) {
    SCOPED_TRACE("[" + fault + "]");
    ScratchDir dir;
    write_file(dir / "LETTER.TXT", letter());
    EXPECT_EQ(run_with_io_fault(dir.path(), {"-s", kPassword, "LETTER.TXT"}, fault).status, 0);
    EXPECT_EQ(run_with_io_fault(dir.path(), {"-u", kPassword, "LETTER.TXT"}, fault).status, 0);
    EXPECT_EQ(read_file(dir / "LETTER"), with_crlf(letter()));
  }
}

}  // namespace
}  // namespace veltrix::testing::faults
