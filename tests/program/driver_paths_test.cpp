// The run through the built program: which files it reads and writes under
// which names, what it refuses, and what each failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "program/screen.h"
#include "support/run_program.h"

namespace veltrix::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPlain = prose(3000);
const std::string kReserved = "\nERROR - File name is reserved for work files.\n\n";
const std::string kNoOutputName = "\nERROR - Output file name is empty.\n\n";
const std::string kNoMarker = "\n\nERROR - Cannot find '-=Quorvanel ][=-' marker.\n\n";

using Names = std::vector<std::string>;

Outcome scramble(const ScratchDir& dir, const std::string& name) {
  return run_veltrix(dir.path(), {"-s", kPassword, name});
}
Outcome unscramble(const ScratchDir& dir, const std::string& name) {
  return run_veltrix(dir.path(), {"-u", kPassword, name});
}

// The scrambled form of kPlain, made once in a directory of its own.
const std::string& scrambled_plain() {
  static const std::string scrambled = [] {
    ScratchDir dir;
    write_file(dir / "LETTER.TXT", kPlain);
    Outcome run = scramble(dir, "LETTER.TXT");
    EXPECT_EQ(run.status, 0) << run.after_banner;
    return read_file(dir / "LETTER.SCR");
  }();
  return scrambled;
}

TEST(Driver, InvalidOperationReportsAfterTheCopyInAndLeavesTheWorkCopy) {
  for (std::string word : {"-x", "-scramble", "s", "", "-su", "--u"}) {
    SCOPED_TRACE("[" + word + "]");
    ScratchDir dir;
    write_file(dir / "LETTER.TXT", "Some text\r\nwith CR LF ends\r\n");
    write_file(dir / "scwork.SCR", "stale");
    Outcome run = run_veltrix(dir.path(), {word, kPassword, "LETTER.TXT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, title_text() + banner_text() + usage_text() + "\nERROR - Invalid Command.\n\n");
    EXPECT_EQ(dir.entries(), (Names{"LETTER.TXT", "scwork"}));
    EXPECT_EQ(read_file(dir / "scwork"), "Some text\r\nwith CR LF ends\r\n");  // a byte-exact copy
  }
}

TEST(Driver, UpperCaseOperationWordsActAsLowerCase) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", kPlain);
  ASSERT_EQ(run_veltrix(dir.path(), {"-S", kPassword, "LETTER.TXT"}).status, 0);
  ASSERT_EQ(run_veltrix(dir.path(), {"-U", kPassword, "LETTER.TXT"}).status, 0);
  EXPECT_EQ(read_file(dir / "LETTER"), with_crlf(kPlain));
  EXPECT_EQ(dir.entries(), (Names{"LETTER", "LETTER.SCR", "LETTER.TXT"}));
}

TEST(Driver, ScramblingANameEndingInScrWritesOverIt) {
  ScratchDir dir;
  write_file(dir / "LETTER.SCR", kPlain);
  Outcome run = scramble(dir, "LETTER.SCR");
  ASSERT_EQ(run.status, 0) << run.after_banner;
  EXPECT_EQ(dir.entries(), (Names{"LETTER.SCR"}));
  EXPECT_EQ(read_file(dir / "LETTER.SCR").substr(0, 18), "-=Quorvanel ][=-\r\n");
  ASSERT_EQ(unscramble(dir, "LETTER.SCR").status, 0);
  EXPECT_EQ(read_file(dir / "LETTER"), with_crlf(kPlain));
}

TEST(Driver, UnscramblingReadsTheBaseNameWithScr) {
  for (std::string name : {"LETTER.TXT", "LETTER", "LETTER.SCR", "LETTER.DOC"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    write_file(dir / "LETTER.SCR", scrambled_plain());
    Outcome run = unscramble(dir, name);
    ASSERT_EQ(run.status, 0) << run.after_banner;
    EXPECT_EQ(run.after_banner, "");  // no message of success
    EXPECT_EQ(read_file(dir / "LETTER"), with_crlf(kPlain));
    EXPECT_EQ(dir.entries(), (Names{"LETTER", "LETTER.SCR"}));
    EXPECT_EQ(read_file(dir / "LETTER.SCR"), scrambled_plain());
  }
}

// Work files left by an earlier run are removed before the copy in, so a
// missing input is reported instead of the old work file being processed.
TEST(Driver, MissingInputIsReportedAndStaleWorkFilesAreNotUsed) {
  struct Case {
    std::string op, message;
  };
  for (const Case& c :
       {Case{"-s", "ERROR - Cannot open workfile.\n\n"}, Case{"-u", "\n\nERROR - Cannot open input file.\n\n"}}) {
    SCOPED_TRACE(c.op);
    ScratchDir dir;
    write_file(dir / "scwork", kPlain);
    write_file(dir / "scwork.SCR", scrambled_plain());
    Outcome run = run_veltrix(dir.path(), {c.op, kPassword, "NOPE.TXT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, c.message);
    EXPECT_EQ(dir.entries(), Names{});
  }
}

// A name that denotes one of the run's own files, or an unscrambling whose
// output would have no name, is refused before any file is touched,
// whatever the operation and however the name is spelled.
TEST(Driver, UnusableNamesAreRefusedBeforeAnythingIsTouched) {
  ScratchDir dir;
  const std::string here = dir.path().string();
  fs::create_directory(dir / "DOCS");
  // Scrambled texts the empty output names would otherwise unscramble.
  write_file(dir / ".SCR", scrambled_plain());
  write_file(dir / "DOCS" / ".SCR", scrambled_plain());
  const Names before{".SCR", "DOCS", "ps1.scr", "scwork", "scwork.SCR"};
  const std::vector<std::vector<std::string>> cases = {
      {"-s", "scwork", kReserved},
      {"-u", "scwork", kReserved},  // reads scwork.SCR
      {"-x", "scwork", kReserved},
      {"-s", "./ps1.scr", kReserved},
      {"-x", "./ps1.scr", kReserved},
      {"-s", here + "/scwork.SCR", kReserved},
      {"-u", here + "/scwork.SCR", kReserved},
      {"-s", "scwork.TXT", kReserved},  // would write scwork.SCR
      {"-u", "./scwork.TXT", kReserved},
      {"-s", "ps2.usr", kReserved},
      {"-s", "scwork.lck", kReserved},  // the directory's lock
      {"-x", "./scwork.lck", kReserved},
      {"-u", "ps1.usr.TXT", kReserved},  // would write ps1.usr
      {"-s", "DOCS/../psx.usr", kReserved},
      {"-s", here + "/./ps3.scr", kReserved},
      // Each reads ".SCR" or "DOCS/.SCR", and the cut leaves no name to write.
      {"-u", ".TXT", kNoOutputName},
      {"-u", ".SCR", kNoOutputName},
      {"-U", "", kNoOutputName},
      {"-u", "DOCS/.SCR", kNoOutputName},
      {"-u", "DOCS/", kNoOutputName},
      {"-u", here + "/DOCS/.TXT", kNoOutputName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0] + " [" + c[1] + "]");
    write_file(dir / "scwork", "stale work");
    write_file(dir / "scwork.SCR", "stale scrambled");
    write_file(dir / "ps1.scr", "stale temporary");
    Outcome run = run_veltrix(dir.path(), {c[0], kPassword, c[1]});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, title_text() + c[2]);
    EXPECT_EQ(dir.entries(), before);
    EXPECT_EQ(entries_of(dir / "DOCS"), Names{".SCR"});
    EXPECT_EQ(read_file(dir / ".SCR"), scrambled_plain());
    EXPECT_EQ(read_file(dir / "DOCS" / ".SCR"), scrambled_plain());
    EXPECT_EQ(read_file(dir / "scwork"), "stale work");
    EXPECT_EQ(read_file(dir / "scwork.SCR"), "stale scrambled");
    EXPECT_EQ(read_file(dir / "ps1.scr"), "stale temporary");
  }
}

// Only an unscrambling can cut a name down to nothing: scrambling ".TXT"
// writes ".SCR", a scrambled file like any other.
TEST(Driver, ScramblingADotNameWritesScr) {
  ScratchDir dir;
  write_file(dir / ".TXT", kPlain);
  ASSERT_EQ(scramble(dir, ".TXT").status, 0);
  EXPECT_EQ(dir.entries(), (Names{".SCR", ".TXT"}));
  fs::rename(dir / ".SCR", dir / "NOTE.SCR");
  ASSERT_EQ(unscramble(dir, "NOTE").status, 0);
  EXPECT_EQ(read_file(dir / "NOTE"), with_crlf(kPlain));
}

// No name is ever handed to a command interpreter, and no name is too long.
TEST(Driver, AnyFileNameRoundTrips) {
  const std::string names[] = {
      "a;touch HACKED",
      "$(touch HACKED)",
      "`touch HACKED`.txt",
      "x && touch HACKED || touch HACKED",
      "it's \"quoted\" | cat > HACKED",
      "-rf",
      "with space.TXT",
      "star*?[a].TXT",
      std::string(196, 'L') + ".TXT",
      std::string(200, 'n'),
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    write_file(dir / name, kPlain);
    if (std::error_code no_such_name; !fs::exists(dir / name, no_such_name)) {
      std::cout << "not a name this system allows: " << name << "\n";  // Windows forbids * ? " < > |
      continue;
    }
    Outcome s = scramble(dir, name);
    ASSERT_EQ(s.status, 0) << s.after_banner;
    Outcome u = unscramble(dir, name);
    ASSERT_EQ(u.status, 0) << u.after_banner;
    std::string base = name;
    if (base.size() >= 4 && base[base.size() - 4] == '.') base.resize(base.size() - 4);
    EXPECT_EQ(read_file(dir / base), with_crlf(kPlain));
    Names expected{name, base + ".SCR", base};
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(dir.entries(), expected);
  }
}

TEST(Driver, FileInAnotherDirectoryStaysThere) {
  ScratchDir dir;
  fs::create_directory(dir / "DOCS");
  write_file(dir / "DOCS" / "LETTER.TXT", kPlain);
  ASSERT_EQ(scramble(dir, "DOCS/LETTER.TXT").status, 0);
  EXPECT_EQ(entries_of(dir / "DOCS"), (Names{"LETTER.SCR", "LETTER.TXT"}));
  ASSERT_EQ(unscramble(dir, "DOCS/LETTER.TXT").status, 0);
  EXPECT_EQ(read_file(dir / "DOCS" / "LETTER"), with_crlf(kPlain));
  EXPECT_EQ(entries_of(dir / "DOCS"), (Names{"LETTER", "LETTER.SCR", "LETTER.TXT"}));
  EXPECT_EQ(dir.entries(), (Names{"DOCS"}));

  // A file named like a work file is an ordinary file in another directory.
  write_file(dir / "DOCS" / "scwork", kPlain);
  ASSERT_EQ(scramble(dir, "DOCS/scwork").status, 0);
  ASSERT_EQ(unscramble(dir, "DOCS/scwork").status, 0);
  EXPECT_EQ(read_file(dir / "DOCS" / "scwork"), with_crlf(kPlain));
  EXPECT_EQ(dir.entries(), (Names{"DOCS"}));
}

// A dot in a directory name is no extension: "A.B/C" is never cut to "A",
// so a file "A" beside the directory is safe.
TEST(Driver, DotInADirectoryIsNoExtension) {
  ScratchDir dir;
  fs::create_directory(dir / "A.B");
  write_file(dir / "A.B" / "C", kPlain);
  write_file(dir / "A", "a bystander");
  ASSERT_EQ(scramble(dir, "A.B/C").status, 0);
  EXPECT_EQ(entries_of(dir / "A.B"), (Names{"C", "C.SCR"}));
  ASSERT_EQ(unscramble(dir, "A.B/C").status, 0);
  EXPECT_EQ(read_file(dir / "A.B" / "C"), with_crlf(kPlain));
  EXPECT_EQ(dir.entries(), (Names{"A", "A.B"}));
  EXPECT_EQ(read_file(dir / "A"), "a bystander");
}

TEST(Driver, UnsuitableTextIsRefusedAndOnlyTheWorkFilesGo) {
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {"", "ERROR - File is too small to encode.\n\n"},
      {prose(55), "ERROR - File is too small to encode.\n\n"},
      {prose(40) + '\x1a' + prose(500), "ERROR - File is too small to encode.\n\n"},
      {std::string(100, 'a'), "ERROR - Cannot effectively encode this file.\n\n"},
      {std::string(21, ' ') + prose(500), "ERROR - Cannot effectively encode this file.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + c.text.substr(0, 60));
    ScratchDir dir;
    write_file(dir / "LETTER.TXT", c.text);
    Outcome run = scramble(dir, "LETTER.TXT");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, title_text() + banner_text() + c.message);
    EXPECT_EQ(dir.entries(), (Names{"LETTER.TXT"}));
    EXPECT_EQ(read_file(dir / "LETTER.TXT"), c.text);
  }
}

TEST(Driver, ScrambledFileWithoutMarkerIsRefused) {
  const std::string texts[] = {
      "",
      "no marker in here\r\n" + kPlain,
      "> -=Quorvanel ][=-\r\nabc\r\n-=Quorvanel ][=-\r\n",  // quoted: not at a line start
      "-=Quorvanel ][=- \r\nabc\r\n",                       // trailing blank
      "-=Quorvanel ][=-",                                   // no line break after it
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    ScratchDir dir;
    write_file(dir / "LETTER.SCR", text);
    Outcome run = unscramble(dir, "LETTER");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, kNoMarker);
    EXPECT_EQ(dir.entries(), (Names{"LETTER.SCR"}));
    EXPECT_EQ(read_file(dir / "LETTER.SCR"), text);
  }
}

// A scrambled text cut off after its last body line still unscrambles; the
// run only cautions, in its first pass, and goes on.
TEST(Driver, MissingClosingMarkerOnlyCautions) {
  const std::string& scrambled = scrambled_plain();
  const std::string closing = "-=Quorvanel ][=-\r\n";
  ASSERT_EQ(scrambled.substr(scrambled.size() - closing.size()), closing);
  ScratchDir dir;
  write_file(dir / "LETTER.SCR", scrambled.substr(0, scrambled.size() - closing.size()));
  Outcome run = unscramble(dir, "LETTER");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, title_text() + banner_text() + "\n\nCAUTION: End-of-file mark NOT found.\n\n" + banner_text() +
                            banner_text() + banner_text());
  EXPECT_EQ(read_file(dir / "LETTER"), with_crlf(kPlain));
  EXPECT_EQ(dir.entries(), (Names{"LETTER", "LETTER.SCR"}));
}

// A run killed on its way leaves its temporaries behind. A later run that
// fails deletes the user's own files at the names of its own direction's
// deletion sets, and never a name of the other direction.
TEST(Driver, FailingRunDeletesStaleFilesOfItsOwnSetsOnly) {
  const Names scrambling{"ps1.scr", "ps2.scr", "ps3.scr"};
  const Names unscrambling{"ps0.usr", "ps1.usr", "ps2.usr", "psx.usr"};
  auto with = [](Names names, const Names& more) {
    names.insert(names.end(), more.begin(), more.end());
    std::sort(names.begin(), names.end());
    return names;
  };
  struct Case {
    std::string what, op, input, text, directory_at, message;
    Names left;
  };
  const Case cases[] = {
      {"no marker: the work files and the unscramble temporaries", "-u", "LETTER.SCR", "no marker\r\n", "", kNoMarker,
       with({"LETTER.SCR"}, scrambling)},
      {"too small: the work files alone", "-s", "LETTER.TXT", "short\r\n", "",
       "ERROR - File is too small to encode.\n\n", with(with({"LETTER.TXT"}, scrambling), unscrambling)},
      {"no work file for the scramble: all of its direction", "-s", "LETTER.TXT", kPlain, "scwork",
       "\n\nERROR - Cannot write file - scwork\n\n", with({"LETTER.TXT", "scwork"}, unscrambling)},
      {"no work file for the unscramble: all of its direction", "-u", "LETTER.SCR", scrambled_plain(), "scwork.SCR",
       "\n\nERROR - Cannot write file - scwork.SCR\n\n", with({"LETTER.SCR", "scwork.SCR"}, scrambling)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_file(dir / c.input, c.text);
    for (const std::string& name : with(scrambling, unscrambling)) write_file(dir / name, "left by a killed run");
    if (!c.directory_at.empty()) fs::create_directory(dir / c.directory_at);
    Outcome run = run_veltrix(dir.path(), {c.op, kPassword, "LETTER.TXT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, c.message);
    EXPECT_EQ(dir.entries(), c.left);
    EXPECT_EQ(read_file(dir / c.input), c.text);
  }
}

}  // namespace
}  // namespace veltrix::testing
