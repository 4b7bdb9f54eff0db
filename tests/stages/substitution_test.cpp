#include "stages/substitution.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "driver/workfiles.h"
#include "support/run_program.h"

namespace veltrix::testing {
namespace {

using namespace std::string_literals;

Alphabet alphabet_for(const char* key) {
  Alphabet alpha;
  AlphaReset(alpha);
  AlphaScramble(alpha, key);
  return alpha;
}

// The key as the coding stages see it: digit 2 raised where needed.
std::string raised(std::string key) {
  raise_digit2(key.data());
  return key;
}

std::string encode(const std::string& plain, const Alphabet& alpha, const std::string& code) {
  MemorySource in(plain);
  StringSink out;
  encode_stream(in, out, alpha, code.c_str());
  return out.str();
}

std::string decode(const std::string& coded, const Alphabet& alpha, const std::string& code) {
  MemorySource in(coded);
  StringSink out;
  decode_stream(in, out, alpha, code.c_str());
  return out.str();
}

// Every byte that text-mode reading lets through.
std::string every_passing_byte() {
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    if (b != '\r' && b != 0x1A) bytes.push_back(static_cast<char>(b));
  return bytes;
}

bool is_alphabet_char(char c) { return in_alphabet(static_cast<unsigned char>(c)); }

TEST(Substitution, RaiseDigit2OnlyWhenDigits1And2AreEqual) {
  const struct {
    std::string key, after;
    bool raised;
  } cases[] = {
      {"0990", "09:0", true},
      {"0330", "0340", true},
      {"1000", "1010", true},
      {"0340", "0340", false},
      {"9899", "9899", false},
  };
  for (const auto& c : cases) {
    std::string key = c.key;
    EXPECT_EQ(raise_digit2(key.data()), c.raised) << c.key;
    EXPECT_EQ(key, c.after);
  }
}

// The codes of one pass key, written out. The slot positions are part of
// the file format: space 7, '.' 21, '/' 66, backslash 80, and the digits
// of the key for line break (digit 1) and tab (digit 2).
TEST(Substitution, EncodesThroughAlphabetAndSlots) {
  const Alphabet alpha = alphabet_for("1234");
  const std::string code = raised("1234");
  auto escaped = [&](int slot) { return "!"s + alpha[slot]; };
  const struct {
    std::string plain, coded;
  } cases[] = {
      {"", ""},
      {"\"", std::string(1, alpha[0])},
      {"A", std::string(1, alpha[29])},
      {"}", std::string(1, alpha[88])},
      {" ", escaped(7)},
      {".", escaped(21)},
      {"/", escaped(66)},
      {"\\", escaped(80)},
      {"\n", escaped(50)},  // digit 1 is '2'
      {"\t", escaped(51)},  // digit 2 is '3'
      {"!", "!!"},
      {"~", "!~"},
      {"\0"s, "!\0"s},
      {"\x7F", "!\x7F"},
      {"\x80", "!\x80"},
      {"\xFF", "!\xFF"},
      {"\xFF" "A", "!\xFF"s + alpha[29]},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.plain, alpha, code), c.coded) << c.plain;
}

// Digits 1 and 2 both 9: the tab moves to the slot after the line break,
// position 58, the character ':' stands for.
TEST(Substitution, RaisedNineCodesTabThroughSlot58) {
  const Alphabet alpha = alphabet_for("0990");
  const std::string code = raised("0990");
  ASSERT_EQ(code, "09:0");
  const std::string coded = encode("\t\n", alpha, code);
  EXPECT_EQ(coded, "!"s + alpha[58] + "!" + alpha[57]);
  EXPECT_EQ(decode(coded, alpha, code), "\t\n");
}

// For every pass key, every byte that reaches the stage comes back, and the
// coded stream is alphabet characters and escape pairs only: no white space,
// '.', '/' or backslash anywhere, so the line breaks of the next stage are
// the only ones.
TEST(Substitution, EveryKeyRoundTripsEveryByte) {
  const std::string forward = every_passing_byte();
  const std::string plain = forward + std::string(forward.rbegin(), forward.rend()) + "!!~!";
  char key[5];
  for (int k = 0; k <= 9999; ++k) {
    std::snprintf(key, sizeof key, "%04d", k);
    const Alphabet alpha = alphabet_for(key);
    const std::string code = raised(key);
    const std::string coded = encode(plain, alpha, code);
    ASSERT_EQ(coded.find_first_of("\t\n ./\\"), std::string::npos) << key;
    for (std::size_t i = 0; i < coded.size(); ++i) {
      if (coded[i] == '!') {
        ++i;
        ASSERT_LT(i, coded.size()) << key;
      } else {
        ASSERT_TRUE(is_alphabet_char(coded[i])) << key << " at " << i;
      }
    }
    ASSERT_EQ(decode(coded, alpha, code), plain) << key;
  }
}

// Input the coding never produces still decodes without failure.
TEST(Substitution, DecodesUnexpectedInput) {
  const Alphabet alpha = alphabet_for("1234");
  const std::string code = raised("1234");
  // Position 0 is none of the six slots, so its character is no code.
  const std::string not_a_code(1, alpha[0]);
  const struct {
    std::string coded, plain;
  } cases[] = {
      {"!" + not_a_code, "!" + not_a_code},
      {"!" + not_a_code + not_a_code, "!" + not_a_code + "\""},
      {".", "~"},
      {" ", "~"},
      {"/", "~"},
      {"\\", "~"},
      {"~", "~"},
      {"\0"s, "~"},
      {"\x01", "~"},
      {"\x80", "~"},
      {"\xFF", "~"},
      {"!", "!"},
      {not_a_code + "!", "\"!"},
      {"!!", "!"},
      {"!~", "~"},
      {"!\xFF", "\xFF"},
      {"!!!", "!!"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.coded, alpha, code), c.plain) << c.coded;
}

// Runs in a scratch directory; the stages name their files relative to it.
class InScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(home_); }
  ScratchDir dir_;
  std::filesystem::path home_;
};

using SubstitutionFiles = InScratchDir;

// The file stages raise the caller's digit 2; Encode also sets the flag,
// and Decode with the same derived key undoes it.
TEST_F(SubstitutionFiles, EncodeRaisesDigitAndSetsFlagDecodeFollows) {
  write_file("scwork", "a\tb\r\n");
  AlphaReset();
  AlphaScramble("0990");
  char code[] = "0990";
  short flag = 0;
  Encode(code, "scwork", &flag);
  EXPECT_EQ(flag, 1);
  EXPECT_STREQ(code, "09:0");
  const std::string coded = read_file("ps1.scr");
  EXPECT_EQ(coded, encode("a\tb\n", list, "09:0"));
  EXPECT_NE(coded.find("!"s + list[58]), std::string::npos);

  // Moved as the run moves its own files: Decode deletes its input only
  // because the run created it.
  move_work_file("ps1.scr", "ps2.usr");
  char same[] = "0990";
  Decode(same, "scwork");
  EXPECT_STREQ(same, "09:0");
  EXPECT_EQ(read_file("scwork"), "a\tb\r\n");
  EXPECT_FALSE(std::filesystem::exists("ps2.usr"));
}

TEST_F(SubstitutionFiles, EncodeLeavesKeyAndFlagWhenDigitsDiffer) {
  write_file("scwork", "x");
  AlphaReset();
  AlphaScramble("0340");
  char code[] = "0340";
  short flag = 0;
  Encode(code, "scwork", &flag);
  EXPECT_EQ(flag, 0);
  EXPECT_STREQ(code, "0340");
}

}  // namespace
}  // namespace veltrix::testing
