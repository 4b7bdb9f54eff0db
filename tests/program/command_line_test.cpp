// The pieces of the command line that the run builds on: the pass keys, the
// operation word and the cut of the file name to its base name.
#include "program/command_line.h"


#include <gtest/gtest.h>

#include <string>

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
      {"DOCS\\LETTER.TXT", "DOCS\\LETTER"},  // a backslash is no directory here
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

}  // namespace
}  // namespace veltrix
