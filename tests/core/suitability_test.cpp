#include "core/suitability.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text_mode.h"
#include "stage_harness.h"

namespace veltrix::testing {
namespace {

using namespace std::string_literals;

// 40 distinct characters, none of them used as a dominant one below; in 61
// characters none comes up more than twice.
const std::string kVaried = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";

std::string varied(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += kVaried[i % kVaried.size()];
  return text;
}

// `count` characters taken in turn from `pick`, then varied ones up to
// `total`.
std::string text_of(std::size_t total, const std::string& pick, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += pick[i % pick.size()];
  return text + varied(total - count);
}

Error check(const std::string& text) {
  MemorySource in(text);
  return check_suitability(in).verdict;
}

const char* name_of(Error verdict) {
  switch (verdict) {
    case Error::kNone: return "accepted";
    case Error::kTooSmall: return "too small";
    case Error::kNotEncodable: return "not encodable";
    default: return "?";
  }
}

constexpr auto kAccepted = Error::kNone;
constexpr auto kTooSmall = Error::kTooSmall;
constexpr auto kRefused = Error::kNotEncodable;

// The mixed characters that share one counter: control characters, '~',
// 0x7F and the bytes from 0x80 up, 0xFF first since it must not end the
// input.
const std::string kOthers = "\xFF\t\n~\x7F\x80\xFE\0\x01\x1F"s;

// At least 56 characters are needed; a counter whose triple reaches the
// number counted refuses; only the first 61 count.
TEST(Suitability, Thresholds) {
  const struct {
    const char* what;
    std::string text;
    Error verdict;
  } cases[] = {
      {"empty", "", kTooSmall},
      {"55 varied", varied(55), kTooSmall},
      {"56 varied", varied(56), kAccepted},
      {"18 of 56", text_of(56, "x", 18), kAccepted},
      {"19 of 56", text_of(56, "x", 19), kRefused},
      {"18 of 57", text_of(57, "x", 18), kAccepted},
      {"19 of 57", text_of(57, "x", 19), kRefused},
      {"19 of 58", text_of(58, "x", 19), kAccepted},
      {"20 of 58", text_of(58, "x", 20), kRefused},
      {"19 of 60", text_of(60, "x", 19), kAccepted},
      {"20 of 60", text_of(60, "x", 20), kRefused},
      {"20 of 61", text_of(61, "x", 20), kAccepted},
      {"21 of 61", text_of(61, "x", 21), kRefused},
      {"20 of 61, the rest all the same", text_of(61, "x", 20) + std::string(1000, 'x'), kAccepted},
      {"21 of 61, the rest varied", text_of(61, "x", 21) + varied(1000), kRefused},
      {"the dominant one last", varied(40) + std::string(21, 'x'), kRefused},
      {"20 others of 61", text_of(61, kOthers, 20), kAccepted},
      {"21 others of 61", text_of(61, kOthers, 21), kRefused},
      {"11 '~' and 10 tabs", text_of(61, std::string(11, '~') + std::string(10, '\t'), 21), kRefused},
      {"20 spaces", text_of(61, " ", 20), kAccepted},
      {"21 spaces", text_of(61, " ", 21), kRefused},
      // The space has a counter of its own, apart from the others'.
      {"20 spaces, a tab, 40 letters", std::string(20, ' ') + "\t" + varied(40), kAccepted},
      {"20 '}' and 20 others", text_of(61, std::string(20, '}') + std::string(20, '~'), 40), kAccepted},
      {"21 '}'", text_of(61, "}", 21), kRefused},
      {"21 '\"'", text_of(61, "\"", 21), kRefused},
      {"20 '!' and 20 tabs", text_of(61, std::string(20, '!') + std::string(20, '\t'), 40), kAccepted},
      {"0xFF early", text_of(61, "\xFF", 1), kAccepted},
  };
  for (const auto& c : cases) EXPECT_STREQ(name_of(check(c.text)), name_of(c.verdict)) << c.what;
}

// What a refusal reports: how many characters were counted, and for a
// text that cannot be encoded, the first kind in the counters' order (the
// space first, the others' group last) that reached a third, and how often.
TEST(Suitability, ReportsWhatItCounted) {
  const struct {
    const char* what;
    std::string text;
    SuitabilityCheck expected;
  } cases[] = {
      {"empty", "", {kTooSmall, 0}},
      {"40 characters", varied(40), {kTooSmall, 40}},
      {"55 characters", varied(55), {kTooSmall, 55}},
      {"19 spaces of 56", text_of(56, " ", 19), {kRefused, 56, ' ', 19}},
      {"30 spaces then 31 digits 7", std::string(30, ' ') + std::string(31, '7'), {kRefused, 61, ' ', 30}},
      {"22 digits 0", text_of(61, "0", 22), {kRefused, 61, '0', 22}},
      {"21 '}'", text_of(61, "}", 21), {kRefused, 61, '}', 21}},
      {"25 others", text_of(61, kOthers, 25), {kRefused, 61, kOtherCharacters, 25}},
      {"21 others and 21 '!'", text_of(61, "\t!", 42), {kRefused, 61, '!', 21}},
      {"21 '!' and 21 spaces", text_of(61, "! ", 42), {kRefused, 61, ' ', 21}},
      {"accepted", varied(61), {kAccepted, 61}},
  };
  for (const auto& c : cases) {
    MemorySource in(c.text);
    const SuitabilityCheck got = check_suitability(in);
    EXPECT_STREQ(name_of(got.verdict), name_of(c.expected.verdict)) << c.what;
    EXPECT_EQ(got.counted, c.expected.counted) << c.what;
    if (c.expected.verdict != kRefused) continue;
    EXPECT_EQ(got.too_frequent, c.expected.too_frequent) << c.what;
    EXPECT_EQ(got.occurrences, c.expected.occurrences) << c.what;
  }
  EXPECT_EQ(refusing_occurrences(56), 19);
  EXPECT_EQ(refusing_occurrences(58), 20);
  EXPECT_EQ(refusing_occurrences(61), 21);
}

TEST(Suitability, ReadsNoFurtherThanItNeeds) {
  const std::string text = varied(1000);
  MemorySource in(text);
  check_suitability(in);
  EXPECT_EQ(in.get(), static_cast<unsigned char>(text[kCheckedCharacters]));
}

// Text-mode reading comes first: carriage returns never count and a Ctrl-Z
// ends the count, while 0xFF is an ordinary byte.
using SuitabilityOfAFile = EveryLoopForm;

TEST_P(SuitabilityOfAFile, CountsTheTextAsATextFileReadsIt) {
  std::string crlf_lines;  // counted: 15 lines and one letter, 15 line breaks
  for (std::size_t i = 0; i < 20; ++i) crlf_lines += varied(60).substr(3 * i, 3) + "\r\n";
  std::string with_crs;  // 50 characters and as many carriage returns
  for (char c : varied(50)) {
    with_crs.push_back(c);
    with_crs.push_back('\r');
  }
  const struct {
    const char* what;
    std::string file;
    Error verdict;
  } cases[] = {
      {"CR LF lines", crlf_lines, kAccepted},
      {"50 characters among carriage returns", with_crs, kTooSmall},
      {"Ctrl-Z after 30", varied(30) + "\x1A" + varied(100), kTooSmall},
      {"Ctrl-Z after 56", varied(56) + "\x1A" + std::string(100, 'x'), kAccepted},
      {"0xFF after 30", varied(30) + "\xFF" + varied(100), kAccepted},
  };
  for (const auto& c : cases) {
    for (const BlockLayout& blocks : kBlockLayouts) {
      MemorySource raw(c.file, blocks.source);
      TextModeSource in(raw, form());
      EXPECT_STREQ(name_of(check_suitability(in).verdict), name_of(c.verdict)) << c.what << ", " << layout_name(blocks);
    }
  }
}

RUN_UNDER_EVERY_LOOP_FORM(SuitabilityOfAFile);

}  // namespace
}  // namespace veltrix::testing
