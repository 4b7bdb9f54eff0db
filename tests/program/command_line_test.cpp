// The pieces of the command line that the run builds on: the operation
// word and the cut of the file name to its base name.
#include "program/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "program/platform.h"

namespace veltrix {
namespace {

TEST(Operation, OnlyTheFourExactWordsSelectAnOperation) {
  EXPECT_EQ(operation_of("-s"), Operation::kScramble);
  EXPECT_EQ(operation_of("-S"), Operation::kScramble);
  EXPECT_EQ(operation_of("-u"), Operation::kUnscramble);
  EXPECT_EQ(operation_of("-U"), Operation::kUnscramble);
  for (const char* word : {"-scramble", "s", "u", "-x", "", "-", "--s", "-s ", " -u", "-su", "/s"})
    EXPECT_EQ(operation_of(word), Operation::kInvalid) << '"' << word << '"';
}

TEST(CutName, DropsOnlyAThreeCharacterExtensionOfTheFileItself) {
  const std::pair<const char*, const char*> cases[] = {
      {"LETTER.TXT", "LETTER"},
      {"LETTER.SCR", "LETTER"},
      {"LETTER.C", "LETTER.C"},        // extension of 1
      {"LETTER.TX", "LETTER.TX"},      // of 2
      {"LETTER.HTML", "LETTER.HTML"},  // of 4
      {"LETTER", "LETTER"},
      {"A.B.TXT", "A.B"},  // several dots: only the one fourth from the end
      {"A.TXT.C", "A.TXT.C"},
      {"NOTES..TXT", "NOTES."},
      {"archive.tar.gz", "archive.tar.gz"},
      {"DOCS/LETTER.TXT", "DOCS/LETTER"},
      {"DOCS\\LETTER.TXT", "DOCS\\LETTER"},  // whether or not a backslash ends a directory
      {"dir.d/a.TXT", "dir.d/a"},
      {"A.B/C", "A.B/C"},  // the dot belongs to a directory
      {"X.AB/", "X.AB/"},
      {"../x.TXT", "../x"},
      {".TXT", ""},
      {"X.Y", "X.Y"},  // fewer than four characters: never cut
      {".AB", ".AB"},
      {"AB", "AB"},
      {"A", "A"},
      {"", ""},
  };
  for (const auto& [name, base] : cases) {
    EXPECT_EQ(base_name(name), base) << name;
  }
}

// Where a backslash and a drive's colon end a directory's name (Windows),
// a dot before them is no extension; elsewhere they are a file name's
// characters like any other.
TEST(CutName, ABackslashOrADrivesColonEndsADirectoryWhereTheSystemSaysSo) {
  struct Case {
    const char* name;
    const char* base_with;     // where they end a directory
    const char* base_without;  // where they do not
  };
  const Case cases[] = {
      {"A.B\\C", "A.B\\C", "A"},
      {"X.AB\\", "X.AB\\", "X"},
      {"A.B:C", "A.B:C", "A"},  // on Windows the stream C of the file A.B
      {"C:LETTER.TXT", "C:LETTER", "C:LETTER"},
      {"C:.TXT", "C:", "C:"},
  };
  const std::string_view separators = platform::directory_separators();
  const bool windows_paths =
      separators.find('\\') != std::string_view::npos && separators.find(':') != std::string_view::npos;
  for (const Case& c : cases) EXPECT_EQ(base_name(c.name), windows_paths ? c.base_with : c.base_without) << c.name;
}

}  // namespace
}  // namespace veltrix
