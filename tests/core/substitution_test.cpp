#include "core/substitution.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "stage_harness.h"

namespace veltrix::testing {
namespace {

using namespace std::string_literals;

std::string encoded(const std::string& plain, const char* key, LoopForm form, BlockLayout blocks = {}) {
  const Alphabet alphabet = working_alphabet(key_of(key));
  return through(
      plain, [&](ByteSource& in, ByteSink& out) { encode(in, out, alphabet, key_of(key), form); }, blocks);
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

using Coding = EveryLoopForm;

// The codes of one pass key, written out. The slot positions are part of
// the file format: space 7, '.' 21, '/' 66, backslash 80, and the digits
// of the key for line break (digit 1) and tab (digit 2). Each alone, and
// amid ordinary text so that it starts at every place of the 64 bytes the
// vector forms code at once.
TEST_P(Coding, EncodesThroughAlphabetAndSlots) {
  const Alphabet alpha = working_alphabet(key_of("1234"));
  auto escaped = [&](int slot) { return "!"s + static_cast<char>(alpha[static_cast<std::size_t>(slot)]); };
  auto coded = [&](int position) {
    return std::string(1, static_cast<char>(alpha[static_cast<std::size_t>(position)]));
  };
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
      {"\xFF"
       "A",
       "!\xFF"s + coded(29)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoded(c.plain, "1234", form()), c.coded) << c.plain;
    for (std::size_t before = 0; before <= 128; ++before) {
      const std::string plain = std::string(before, 'A') + c.plain + std::string(128, 'A');
      std::string expected;
      for (std::size_t i = 0; i < before; ++i) expected += coded(29);
      expected += c.coded;
      for (std::size_t i = 0; i < 128; ++i) expected += coded(29);
      ASSERT_EQ(encoded(plain, "1234", form()), expected) << c.plain << " after " << before;
    }
  }
}

// Digits 1 and 2 both 9: the tab moves to the slot after the line break,
// position 58, the character ':' stands for.
TEST_P(Coding, EqualNinesCodeTheTabThroughSlot58) {
  const Alphabet alpha = working_alphabet(key_of("0990"));
  const std::string coded = encoded("\t\n", "0990", form());
  EXPECT_EQ(coded, "!"s + static_cast<char>(alpha[58]) + "!" + static_cast<char>(alpha[57]));
  EXPECT_EQ(decoded(coded, "0990", form()), "\t\n");
}

// For every pass key, every byte that reaches the stage comes back, and the
// coded stream is alphabet characters and escape pairs only: no white space,
// '.', '/' or backslash anywhere, so the line breaks of the next stage are
// the only ones.
TEST_P(Coding, EveryKeyRoundTripsEveryByte) {
  const std::string forward = every_passing_byte();
  const std::string plain = forward + std::string(forward.rbegin(), forward.rend()) + "!!~!";
  char key[5];
  for (int k = 0; k <= 9999; ++k) {
    std::snprintf(key, sizeof key, "%04d", k);
    const std::string coded = encoded(plain, key, form());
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
TEST_P(Coding, RoundTripsInAnyBlocks) {
  const std::string forward = every_passing_byte();
  const std::string plain = forward + "!!!" + forward + "!";
  for (const BlockLayout& blocks : kBlockLayouts) {
    const std::string coded = encoded(plain, "5778", form(), blocks);
    EXPECT_EQ(coded, encoded(plain, "5778", LoopForm::kPortable)) << layout_name(blocks);
    EXPECT_EQ(decoded(coded, "5778", form(), blocks), plain) << layout_name(blocks);
  }
}

// Input the coding never produces still decodes without failure: alone,
// and anywhere in 64-byte blocks of ordinary code, where the decoder finds
// the escapes of a whole block at once, across a block boundary included.
TEST_P(Coding, DecodesUnexpectedInput) {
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

// Awkward input for both directions: every byte value; escape characters
// in runs of every parity before slot codes, alphabet characters that are
// no code and bytes from 0x80 up; runs of escapes that cross a 64-byte
// block, and inputs that end in one, with a lone '!' left at the very end.
std::vector<std::string> awkward_inputs() {
  std::mt19937 gen(7);
  auto drawn_from = [&](std::string_view chars, std::size_t size) {
    std::string s(size, '\0');
    for (char& c : s) c = chars[gen() % chars.size()];
    return s;
  };
  std::string every_byte(256 * 40, '\0');
  for (char& c : every_byte) c = static_cast<char>(gen() & 0xFF);
  std::vector<std::string> inputs = {every_byte, drawn_from("!!!!!!!!0123456789:;A~\t\n \x80\xFF", 12000)};
  std::string runs;
  for (std::size_t at : {0, 1, 31, 32, 33, 62, 63, 64, 65, 127})
    for (std::size_t run : {1, 2, 3, 63, 64, 65, 128, 129}) {
      runs += std::string(at, 'x') + std::string(run, '!') + "y";
      inputs.push_back(std::string(at, 'x') + std::string(run, '!'));
    }
  inputs.push_back(runs);
  return inputs;
}

// Every form gives the portable form's bytes, both ways, under keys
// whose slots differ (equal digits and '9' among them), whatever pieces
// the stage is fed in and however small the buffer it writes to, down to a
// byte: too small for a code, for a run of 64 codes, and large enough.
TEST_P(Coding, FormsAgreeInAnyPieces) {
  static constexpr std::size_t kPieceSizes[] = {1, 64, 3, 65, 127, 200, 63, 4096, 2, 129};
  for (const char* key : {"1234", "0990", "9999", "5778", "0000"}) {
    const Alphabet alpha = working_alphabet(key_of(key));
    for (const std::string& input : awkward_inputs()) {
      const std::string coded = encoded(input, key, LoopForm::kPortable);
      const std::string plain = decoded(input, key, LoopForm::kPortable);
      ASSERT_EQ(decoded(coded, key, LoopForm::kPortable), input) << key;
      for (std::size_t buffer : {1, 3, 130, 4096}) {
        ASSERT_EQ(fed_in_pieces(Encoder(alpha, key_of(key), form()), input, kPieceSizes, buffer), coded)
            << key << ", buffer " << buffer << ", input of " << input.size();
        ASSERT_EQ(fed_in_pieces(Decoder(alpha, key_of(key), form()), input, kPieceSizes, buffer), plain)
            << key << ", buffer " << buffer << ", input of " << input.size();
        ASSERT_EQ(fed_in_pieces(Decoder(alpha, key_of(key), form()), coded, kPieceSizes, buffer), input)
            << key << ", buffer " << buffer << ", input of " << input.size();
      }
    }
  }
}

RUN_UNDER_EVERY_LOOP_FORM(Coding);

}  // namespace
}  // namespace veltrix::testing
