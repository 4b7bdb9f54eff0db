#include "core/substitution.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "stage_harness.h"

namespace veltrix::testing {
namespace {

using namespace std::string_literals;

std::string encoded(const std::string& plain, const char* key, BlockLayout blocks = {}) {
  const Alphabet alphabet = working_alphabet(key_of(key));
  return through(plain, [&](ByteSource& in, ByteSink& out) { encode(in, out, alphabet, key_of(key)); }, blocks);
}

std::string decoded(const std::string& coded, const char* key, LoopForm form, BlockLayout blocks = {}) {
  const Alphabet alphabet = working_alphabet(key_of(key));
  return through(
      coded, [&](ByteSource& in, ByteSink& out) { decode(in, out, alphabet, key_of(key), form); }, blocks);
}

// Every byte that text-mode reading lets through.
std::string every_passing_byte() {
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    if (b != '\r' && b != 0x1A) bytes.push_back(static_cast<char>(b));
  return bytes;
}

bool is_alphabet_char(char c) { return in_alphabet(static_cast<unsigned char>(c)); }

// Digit 1 picks the line break's slot and digit 2 the tab's, by their
// character codes; equal digits would code both alike, so the tab then
// takes the slot one above.
TEST(Substitution, KeySlotsFromDigits1And2) {
  const struct {
    const char* key;
    int tab, line_break;
  } cases[] = {
      {"0990", ':', '9'}, {"0330", '4', '3'}, {"1000", '1', '0'}, {"0340", '4', '3'}, {"9899", '9', '8'},
  };
  for (const auto& c : cases) {
    const KeySlots slots = key_slots(key_of(c.key));
    EXPECT_EQ(slots.tab, c.tab) << c.key;
    EXPECT_EQ(slots.line_break, c.line_break) << c.key;
  }
}

// The codes of one pass key, written out. The slot positions are part of
// the file format: space 7, '.' 21, '/' 66, backslash 80, and the digits
// of the key for line break (digit 1) and tab (digit 2).
TEST(Substitution, EncodesThroughAlphabetAndSlots) {
  const Alphabet alpha = working_alphabet(key_of("1234"));
  auto escaped = [&](int slot) { return "!"s + static_cast<char>(alpha[static_cast<std::size_t>(slot)]); };
  auto coded = [&](int position) { return std::string(1, static_cast<char>(alpha[static_cast<std::size_t>(position)])); };
  const struct {
    std::string plain, coded;
  } cases[] = {
      {"", ""},
      {"\"", coded(0)},
      {"A", coded(29)},
      {"}", coded(88)},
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
      {"\xFF" "A", "!\xFF"s + coded(29)},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.plain, "1234"), c.coded) << c.plain;
}

using Decoding = BothLoopForms;

// Digits 1 and 2 both 9: the tab moves to the slot after the line break,
// position 58, the character ':' stands for.
TEST_P(Decoding, EqualNinesCodeTheTabThroughSlot58) {
  const Alphabet alpha = working_alphabet(key_of("0990"));
  const std::string coded = encoded("\t\n", "0990");
  EXPECT_EQ(coded, "!"s + static_cast<char>(alpha[58]) + "!" + static_cast<char>(alpha[57]));
  EXPECT_EQ(decoded(coded, "0990", form()), "\t\n");
}

// For every pass key, every byte that reaches the stage comes back, and the
// coded stream is alphabet characters and escape pairs only: no white space,
// '.', '/' or backslash anywhere, so the line breaks of the next stage are
// the only ones.
TEST_P(Decoding, EveryKeyRoundTripsEveryByte) {
  const std::string forward = every_passing_byte();
  const std::string plain = forward + std::string(forward.rbegin(), forward.rend()) + "!!~!";
  char key[5];
  for (int k = 0; k <= 9999; ++k) {
    std::snprintf(key, sizeof key, "%04d", k);
    const std::string coded = encoded(plain, key);
    ASSERT_EQ(coded.find_first_of("\t\n ./\\"), std::string::npos) << key;
    for (std::size_t i = 0; i < coded.size(); ++i) {
      if (coded[i] == '!') {
        ++i;
        ASSERT_LT(i, coded.size()) << key;
      } else {
        ASSERT_TRUE(is_alphabet_char(coded[i])) << key << " at " << i;
      }
    }
    ASSERT_EQ(decoded(coded, key, form()), plain) << key;
  }
}

// However the blocks fall, an escape and its code cut apart included.
TEST_P(Decoding, RoundTripsInAnyBlocks) {
  const std::string forward = every_passing_byte();
  const std::string plain = forward + "!!!" + forward + "!";
  for (const BlockLayout& blocks : kBlockLayouts) {
    const std::string coded = encoded(plain, "5778", blocks);
    EXPECT_EQ(coded, encoded(plain, "5778")) << layout_name(blocks);
    EXPECT_EQ(decoded(coded, "5778", form(), blocks), plain) << layout_name(blocks);
  }
}

// Input the coding never produces still decodes without failure: alone,
// and anywhere in 64-byte blocks of ordinary code, where the decoder finds
// the escapes of a whole block at once, across a block boundary included.
TEST_P(Decoding, DecodesUnexpectedInput) {
  const Alphabet alpha = working_alphabet(key_of("1234"));
  // Position 0 is none of the six slots, so its character is no code;
  // position 29 is the code of 'A'.
  const std::string not_a_code(1, static_cast<char>(alpha[0]));
  const char code_of_a = static_cast<char>(alpha[29]);
  const struct {
    std::string coded, plain;
    bool ends_open;  // an escape left without its code: only at the very end
  } cases[] = {
      {"!" + not_a_code, "!" + not_a_code, false},
      {"!" + not_a_code + not_a_code, "!" + not_a_code + "\"", false},
      {".", "~", false},
      {" ", "~", false},
      {"/", "~", false},
      {"\\", "~", false},
      {"~", "~", false},
      {"\0"s, "~", false},
      {"\x01", "~", false},
      {"\x80", "~", false},
      {"\xFF", "~", false},
      {"!", "!", true},
      {not_a_code + "!", "\"!", true},
      {"!!", "!", false},
      {"!~", "~", false},
      {"!\xFF", "\xFF", false},
      {"!!!", "!!", true},
      {"!!!" + not_a_code + "!!" + not_a_code, "!!" + not_a_code + "!\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoded(c.coded, "1234", form()), c.plain) << c.coded;
    // Ordinary code before it, so that it starts at every place of a block;
    // then enough after it to fill the next, or nothing where it ends open.
    for (std::size_t before = 0; before <= 128; ++before) {
      const std::size_t after = c.ends_open ? 0 : 128;
      const std::string coded = std::string(before, code_of_a) + c.coded + std::string(after, code_of_a);
      const std::string plain = std::string(before, 'A') + c.plain + std::string(after, 'A');
      ASSERT_EQ(decoded(coded, "1234", form()), plain) << c.coded << " after " << before;
    }
  }
}

RUN_UNDER_BOTH_LOOP_FORMS(Decoding);

}  // namespace
}  // namespace veltrix::testing
