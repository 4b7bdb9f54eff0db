// The pieces of the command line that the run builds on: the pass keys, the
// operation word and the cut of the file name to its base name.
#include "program/command_line.h"

#include "core/pass_keys.h"
#include "program/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace veltrix {
namespace {

struct KeyCase {
  const char* password;
  const char* keys[3];
};

// Pass key 1 is the digit-wise distance of the halves, whichever is larger.
TEST(PassKeys, HalvesAndTheirDistance) {
  const KeyCase cases[] = {
      {"12345678", {"1234", "4444", "5678"}},
      {"87654321", {"8765", "4444", "4321"}},
      {"12341234", {"1234", "0000", "1234"}},  // equal halves
      {"90000009", {"9000", "9009", "0009"}},
      {"09876543", {"0987", "6444", "6543"}},
      {"00009999", {"0000", "9999", "9999"}},
      {"39924556", {"3992", "1444", "4556"}},
  };
  for (const KeyCase& c : cases) {
    const PassKeys keys(c.password);
    for (int key = 0; key < 3; ++key)
      EXPECT_EQ(std::string(keys[key].digits.data(), 4), c.keys[key]) << c.password << " key " << key;
  }
}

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
  const bool windows_paths = separators.find('\\') != std::string_view::npos && separators.find(':') != std::string_view::npos;
  for (const Case& c : cases) EXPECT_EQ(base_name(c.name), windows_paths ? c.base_with : c.base_without) << c.name;
}

}  // namespace
}  // namespace veltrix
