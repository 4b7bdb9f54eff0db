// Where Windows files differ: another program holding a file open, the
// read-only attribute, names that differ only in case or in trailing dots,
// streams, drives, devices such as CON and NUL, and names beyond ASCII.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "program/created_names.h"
#include "program/screen.h"
#include "program/windows/windows_support.h"

namespace veltrix::testing::windows {
namespace {

// The input of `op`, written with its text.
std::string write_input(const ScratchDir& dir, const std::string& op) {
  std::string input = op == "-s" ? "LETTER.TXT" : "LETTER.SCR";
  write_file(dir / input, op == "-s" ? letter() : scrambled_letter());
  return input;
}

std::string input_text(const std::string& op) { return op == "-s" ? letter() : scrambled_letter(); }

bool is_output(const CreatedName& c) { return c.name == "LETTER.SCR" || c.name == "LETTER"; }

// A file at each name the run creates, held open by another program that
// lets nobody remove it: the step that creates the name fails as it does
// for a directory there, and the file keeps what it held.
TEST(HeldOpen, AFileAnotherProgramHoldsAtANameFailsThatStep) {
  for (const CreatedName& c : kCreatedNames) {
    SCOPED_TRACE(c.op + " with " + c.name + " held open");
    ScratchDir dir;
    const std::string input = write_input(dir, c.op);
    write_file(dir / c.name, "another program's file\r\n");
    {
      const HeldOpen held(dir / c.name);
      const Outcome run = run_veltrix(dir.path(), {c.op, kPassword, "LETTER.TXT"});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.after_banner, c.message);
      EXPECT_EQ(dir.entries(), c.left);
    }
    EXPECT_EQ(read_file(dir / c.name), "another program's file\r\n");
    EXPECT_EQ(read_file(dir / input), input_text(c.op));
  }
}

// An input another program writes and lets others read is read as it
// stands; one it lets nobody read is a missing input.
TEST(HeldOpen, AnInputIsReadWhereItsHolderLetsOthersRead) {
  for (const std::string op : {"-s", "-u"}) {
    SCOPED_TRACE(op);
    ScratchDir dir;
    const std::string input = write_input(dir, op);
    {
      const HeldOpen writer(dir / input, FILE_SHARE_READ, GENERIC_READ | GENERIC_WRITE);
      EXPECT_EQ(run_veltrix(dir.path(), {op, kPassword, "LETTER.TXT"}).status, 0);
    }
    const HeldOpen exclusive(dir / input, 0);
    const Outcome run = run_veltrix(dir.path(), {op, kPassword, "LETTER.TXT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, op == "-s" ? kNoWorkFile : kNoInput);
  }
}

// Read-only is the mode Windows has: the output of a read-only input is
// read-only both ways, like a copy of it, and the text comes back.
TEST(ReadOnly, AReadOnlyInputGivesAReadOnlyOutput) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", letter());
  write_file(dir / "OTHER.TXT", letter());
  set_read_only(dir / "LETTER.TXT", true);
  ASSERT_EQ(scramble(dir.path(), "LETTER.TXT").status, 0);
  ASSERT_EQ(scramble(dir.path(), "OTHER.TXT").status, 0);
  EXPECT_TRUE(is_read_only(dir / "LETTER.SCR"));
  EXPECT_FALSE(is_read_only(dir / "OTHER.SCR"));
  ASSERT_EQ(unscramble(dir.path(), "LETTER").status, 0);
  ASSERT_EQ(unscramble(dir.path(), "OTHER").status, 0);
  EXPECT_TRUE(is_read_only(dir / "LETTER"));
  EXPECT_FALSE(is_read_only(dir / "OTHER"));
  EXPECT_EQ(read_file(dir / "LETTER"), with_crlf(letter()));
  for (const char* name : {"LETTER.TXT", "LETTER.SCR", "LETTER"}) set_read_only(dir / name, false);
}

// A read-only file at the output name is protected, as Windows protects
// it from every program: the run fails and the file stays as it was.
TEST(ReadOnly, AReadOnlyOutputIsNeverReplaced) {
  for (const std::string op : {"-s", "-u"}) {
    SCOPED_TRACE(op);
    ScratchDir dir;
    write_input(dir, op);
    const std::string output = op == "-s" ? "LETTER.SCR" : "LETTER";
    if (op == "-s") write_file(dir / output, "an earlier scrambled letter\r\n");
    else write_file(dir / output, "an earlier plain letter\r\n");
    const std::string old = read_file(dir / output);
    set_read_only(dir / output, true);
    const Outcome run = run_veltrix(dir.path(), {op, kPassword, "LETTER.TXT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, cannot_write(output));
    EXPECT_EQ(dir.entries(), (Names{op == "-s" ? "LETTER.SCR" : "LETTER", op == "-s" ? "LETTER.TXT" : "LETTER.SCR"}));
    EXPECT_TRUE(is_read_only(dir / output));
    set_read_only(dir / output, false);
    EXPECT_EQ(read_file(dir / output), old);
  }
}

// A read-only file left at a work or temporary name loses the name, and a
// read-only hard link there to a file of the user's leaves that file with
// its text and its attribute.
TEST(ReadOnly, AReadOnlyFileAtAWorkNameLosesOnlyTheName) {
  for (const CreatedName& c : kCreatedNames) {
    if (is_output(c)) continue;
    SCOPED_TRACE(c.op + " with a read-only " + c.name);
    for (const bool linked : {false, true}) {
      SCOPED_TRACE(linked ? "a hard link" : "a file");
      ScratchDir dir;
      write_input(dir, c.op);
      fs::create_directory(dir / "KEEP");
      write_file(dir / "KEEP" / "MINE", "a file of the user's\r\n");
      set_read_only(dir / "KEEP" / "MINE", true);
      if (linked) {
        ASSERT_TRUE(CreateHardLinkW((dir / c.name).c_str(), (dir / "KEEP" / "MINE").c_str(), nullptr));
      } else {
        write_file(dir / c.name, "left by an earlier run\r\n");
        set_read_only(dir / c.name, true);
      }
      const Outcome run = run_veltrix(dir.path(), {c.op, kPassword, "LETTER.TXT"});
      EXPECT_EQ(run.status, 0) << run.after_banner;
      EXPECT_EQ(dir.entries(),
                c.op == "-s" ? (Names{"KEEP", "LETTER.SCR", "LETTER.TXT"}) : (Names{"KEEP", "LETTER", "LETTER.SCR"}));
      EXPECT_TRUE(is_read_only(dir / "KEEP" / "MINE"));
      EXPECT_EQ(read_file(dir / "KEEP" / "MINE"), "a file of the user's\r\n");
      set_read_only(dir / "KEEP" / "MINE", false);
    }
  }
}

// Windows takes a name in any case, with trailing dots and blanks, with
// the suffix of its main stream, or on its drive, for the same file: each
// spelling of a work file's name is refused before anything is touched.
TEST(Names, EverySpellingOfAWorkFilesNameIsRefused) {
  ScratchDir dir;
  const std::string drive = dir.path().root_name().string();
  const std::vector<std::vector<std::string>> cases = {
      {"-s", "SCWORK"},          {"-u", "SCWORK"},
      {"-x", "Ps1.Scr"},         {"-s", "scwork.txt"},
      {"-u", "SCWORK.scr"},      {"-u", "PS1.USR.TXT"},
      {"-s", "scwork."},         {"-s", "scwork  "},
      {"-s", "scwork::$DATA"},   {"-s", "scwork:text"},
      {"-s", "ps3.scr. "},       {"-s", drive + "scwork"},
      {"-s", drive + "PS1.USR"}, {"-u", "DOCS\\..\\Scwork.Txt"},
  };
  fs::create_directory(dir / "DOCS");
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0] + " [" + c[1] + "]");
    write_file(dir / "scwork", "stale work");
    write_file(dir / "scwork.SCR", "stale scrambled");
    const Outcome run = run_veltrix(dir.path(), {c[0], kPassword, c[1]});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, title_text() + kReserved);
    EXPECT_EQ(dir.entries(), (Names{"DOCS", "scwork", "scwork.SCR"}));
    EXPECT_EQ(read_file(dir / "scwork"), "stale work");
    EXPECT_EQ(read_file(dir / "scwork.SCR"), "stale scrambled");
  }
}

std::string lower(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

// Names that differ only in case are one file: the run reads it and
// replaces it under either spelling, and never makes a second one.
TEST(Names, NamesThatDifferOnlyInCaseAreOneFile) {
  ScratchDir dir;
  write_file(dir / "Letter.Txt", letter());
  ASSERT_EQ(scramble(dir.path(), "LETTER.TXT").status, 0);
  ASSERT_EQ(scramble(dir.path(), "letter.txt").status, 0);
  ASSERT_EQ(unscramble(dir.path(), "LeTtEr").status, 0);
  ASSERT_EQ(unscramble(dir.path(), "letter").status, 0);
  Names entries = dir.entries();
  std::transform(entries.begin(), entries.end(), entries.begin(), lower);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (Names{"letter", "letter.scr", "letter.txt"}));
  EXPECT_EQ(read_file(dir / "LETTER"), with_crlf(letter()));
  EXPECT_EQ(read_file(dir / "Letter.Txt"), letter());
}

// "C:LETTER.TXT" is LETTER.TXT in the current directory of drive C, and
// "C:.TXT" leaves no name to write.
TEST(Names, ANameOnTheCurrentDrivesDirectory) {
  ScratchDir dir;
  const std::string drive = dir.path().root_name().string();
  write_file(dir / "LETTER.TXT", letter());
  ASSERT_EQ(scramble(dir.path(), drive + "LETTER.TXT").status, 0);
  ASSERT_EQ(unscramble(dir.path(), drive + "LETTER").status, 0);
  EXPECT_EQ(dir.entries(), (Names{"LETTER", "LETTER.SCR", "LETTER.TXT"}));
  EXPECT_EQ(read_file(dir / "LETTER"), with_crlf(letter()));
  const Outcome empty = unscramble(dir.path(), drive + ".TXT");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.output, title_text() + "\nERROR - Output file name is empty.\n\n");
}

// A device (CON waits for the keyboard, NUL is empty, COM1 a serial port)
// holds no text, nor does a directory: as an input, each is a missing one,
// and nothing is opened, written or left.
TEST(Names, ADeviceOrADirectoryIsNoInput) {
  const std::vector<std::vector<std::string>> cases = {
      {"-s", "NUL", kNoWorkFile},        {"-s", "nul.txt", kNoWorkFile}, {"-s", "CON", kNoWorkFile},
      {"-u", "CON", kNoInput},           {"-u", "AUX.TXT", kNoInput},    {"-s", "COM1.TXT", kNoWorkFile},
      {"-s", "LPT1", kNoWorkFile},       {"-s", "D.TXT", kNoWorkFile},   {"-u", "D", kNoInput},
      {"-s", "\\\\.\\NUL", kNoWorkFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0] + " " + c[1]);
    ScratchDir dir;
    fs::create_directory(dir / "D.TXT");
    fs::create_directory(dir / "D.SCR");
    write_file(dir / "scwork", letter());
    const Outcome run = run_veltrix(dir.path(), {c[0], kPassword, c[1]});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, title_text() + banner_text() + c[2]);
    EXPECT_EQ(dir.entries(), (Names{"D.SCR", "D.TXT"}));
  }
}

std::string utf8(const std::u8string& text) { return {reinterpret_cast<const char*>(text.data()), text.size()}; }

// Names of any characters Windows allows, beyond the Basic Multilingual
// Plane too, in a directory of such a name as well.
TEST(Names, NamesBeyondAsciiRoundTrip) {
  const std::u8string names[] = {u8"Brief an Jörg.TXT", u8"信件.TXT", u8"LETTER-😀.TXT", u8"Übersicht/Café.TXT"};
  for (const std::u8string& name : names) {
    SCOPED_TRACE(utf8(name));
    ScratchDir dir;
    const fs::path input = dir.path() / fs::path(name);
    fs::create_directories(input.parent_path());
    write_file(input, letter());
    ASSERT_EQ(scramble(dir.path(), utf8(name)).status, 0);
    ASSERT_EQ(unscramble(dir.path(), utf8(name)).status, 0);
    const std::u8string base = name.substr(0, name.size() - 4);
    EXPECT_EQ(read_file(dir.path() / fs::path(base)), with_crlf(letter()));
    std::vector<std::u8string> entries;
    for (const auto& entry : fs::directory_iterator(input.parent_path()))
      entries.push_back(entry.path().filename().u8string());
    std::sort(entries.begin(), entries.end());
    const std::u8string file = fs::path(name).filename().u8string();
    const std::u8string file_base = file.substr(0, file.size() - 4);
    EXPECT_TRUE(entries == (std::vector<std::u8string>{file_base, file_base + u8".SCR", file}));
  }
}

}  // namespace
}  // namespace veltrix::testing::windows
