// The in-memory interface: it reads a text as the program reads a file,
// its errors are the program's refusals, and a scrambled text comes back.
// (That it writes the very bytes the program writes is checked beside the
// program, and against the format vectors.)
#include <veltrix/veltrix.h>

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "replay_seed.h"
#include "stage_harness.h"

namespace veltrix::testing {
namespace {

const Random kNoDigits = [] { return 0; };

// Lines of words with the characters that take the escape codes, and some
// that are carried raw: NUL, 0xFF, bytes from 0x80 up, '!' and '~'.
std::string mixed_text(unsigned seed, std::size_t lines) {
  static const char* const words[] = {"Dear", "friend,", "the",   "parcel",   "came.", "C:\\TEMP",
                                      "a/b",  "100%!",   "~home", "tab\tbed", "ok?",   "\xE9t\xE9"};
  std::mt19937 pick(seed);
  std::string text;
  for (std::size_t line = 0; line < lines; ++line) {
    for (int w = 0; w < 9; ++w) {
      text += words[pick() % std::size(words)];
      text += ' ';
    }
    if (line % 7 == 3) text += std::string("nul\0ff\xFF", 7);
    text += '\n';
  }
  return text;
}

TEST(InMemory, RoundTripsUnderVariousPasswords) {
  // Equal digits 1 and 2 raise digit 2 ('99' becomes ':'); equal halves
  // give a pass key 1 of zeros.
  const char* const passwords[] = {"12345678", "00000000", "19991999", "98769876", "55443322"};
  std::mt19937 seed_of(7);
  for (const char* password : passwords) {
    SCOPED_TRACE(password);
    const std::string text = mixed_text(static_cast<unsigned>(seed_of()), 30);
    std::mt19937 digits(seed_of());
    Scrambled s = scramble(text, password, [&] { return static_cast<int>(digits() % 1000); });
    ASSERT_TRUE(s.ok()) << message(s.error);
    Unscrambled u = unscramble(s.text, password);
    ASSERT_TRUE(u.ok()) << message(u.error);
    EXPECT_FALSE(u.closing_marker_missing);
    EXPECT_EQ(u.text, as_written(text));
  }
}

TEST(InMemory, ScrambledTextIsShortCrLfLinesBetweenMarkers) {
  Scrambled s = scramble(mixed_text(1, 20), "31415926", kNoDigits);
  ASSERT_TRUE(s.ok());
  const std::string marker = "-=Quorvanel ][=-\r\n";
  ASSERT_EQ(s.text.substr(0, marker.size()), marker);
  ASSERT_EQ(s.text.substr(s.text.size() - marker.size()), marker);
  std::size_t start = 0;
  for (std::size_t end = 0; (end = s.text.find('\n', start)) != std::string::npos; start = end + 1) {
    ASSERT_GT(end, start);
    EXPECT_EQ(s.text[end - 1], '\r');
    EXPECT_LE(end - 1 - start, 60u);
  }
  EXPECT_EQ(start, s.text.size()) << "the file ends with a line break";
}

// Over random texts of every byte value and size: between its marker lines
// a scrambled text holds no blank, tab or empty line, and its lines are 60
// bytes but the last, 1 to 60; so reading it as a mail carried it (blanks
// and tabs at line ends dropped, empty lines left out) gives it back as it
// was written.
TEST(InMemory, ScrambledBodiesHoldNothingTheWayCouldAdd) {
  SEEDED_ENGINE(rng);
  std::uniform_int_distribution<int> byte(0, 255), kind(0, 3);
  std::uniform_int_distribution<std::size_t> size_class(0, 4);
  const std::size_t sizes[] = {61, 200, 1000, 5000, 40000};
  for (int round = 0; round < 40; ++round) {
    std::string plain = "Dear Ines, the seeds came today and these are their bytes now:\n";
    for (std::size_t n = sizes[size_class(rng)]; plain.size() < n;) {
      const int c = kind(rng) == 0 ? byte(rng) : 'a' + byte(rng) % 26;
      if (c != '\r' && c != 0x1A) plain += static_cast<char>(c);
    }
    const Scrambled s = scramble(plain, "31415926", [&] { return static_cast<int>(rng() % 1000); });
    ASSERT_TRUE(s.ok());
    std::vector<std::string> lines;
    for (std::size_t start = 0, end = 0; (end = s.text.find("\r\n", start)) != std::string::npos; start = end + 2)
      lines.push_back(s.text.substr(start, end - start));
    ASSERT_GE(lines.size(), 3u);
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      SCOPED_TRACE("line " + std::to_string(i) + " of " + std::to_string(lines.size()));
      EXPECT_EQ(lines[i].find_first_of(" \t"), std::string::npos);
      if (i + 2 < lines.size()) {
        EXPECT_EQ(lines[i].size(), 60u);
      }
      EXPECT_GE(lines[i].size(), 1u);
      EXPECT_LE(lines[i].size(), 60u);
    }
    std::string lf_plain;
    for (const char c : plain) lf_plain += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(unscramble(s.text, "31415926").text, lf_plain);
  }
}

TEST(InMemory, ReadsPlainTextAsTheProgramReadsAFile) {
  // Carriage returns are dropped and a Ctrl-Z ends the text.
  const std::string text = mixed_text(2, 12);
  const Scrambled plain = scramble(text, "24682468", kNoDigits);
  ASSERT_TRUE(plain.ok());
  const std::string variants[] = {as_written(text), text + "\x1A" + "never scrambled", "\r" + text + "\r\r"};
  for (const std::string& variant : variants) EXPECT_EQ(scramble(variant, "24682468", kNoDigits).text, plain.text);
}

TEST(InMemory, IgnoresTextAroundTheScrambledText) {
  const std::string text = mixed_text(3, 10);
  Scrambled s = scramble(text, "11223344", kNoDigits);
  ASSERT_TRUE(s.ok());
  Unscrambled u = unscramble("From: a friend\r\n\r\n" + s.text + "-- \nsignature\n", "11223344");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u.text, as_written(text));
}

TEST(InMemory, DecoyDigitsDoNotChangeWhatComesBack) {
  const std::string text = mixed_text(4, 10);
  Scrambled zeros = scramble(text, "86421357", kNoDigits);
  Scrambled nines = scramble(text, "86421357", [] { return 9; });
  Scrambled negative = scramble(text, "86421357", [] { return -12347; });
  ASSERT_TRUE(zeros.ok() && nines.ok() && negative.ok());
  EXPECT_NE(zeros.text, nines.text);
  for (const Scrambled* s : {&zeros, &nines, &negative})
    EXPECT_EQ(unscramble(s->text, "86421357").text, as_written(text));
}

// Any int will do as a random number: a negative one gives the digit its
// remainder modulo 10 gives, counted up from 0, as a positive one does.
TEST(InMemory, NegativeRandomNumbersGiveTheirDigitModulo10) {
  const std::string text = mixed_text(11, 10);
  const struct { int number, digit; } cases[] = {{-1, 9}, {-10, 0}, {-12347, 3}, {INT_MIN, 2}, {INT_MIN + 1, 3}};
  for (const auto& c : cases) {
    const Scrambled negative = scramble(text, "86421357", [&] { return c.number; });
    const Scrambled digit = scramble(text, "86421357", [&] { return c.digit; });
    ASSERT_TRUE(negative.ok() && digit.ok());
    EXPECT_EQ(negative.text, digit.text) << c.number;
  }
}

TEST(InMemory, MissingClosingMarkerIsACautionNotAnError) {
  const std::string text = mixed_text(5, 10);
  Scrambled s = scramble(text, "12121212", kNoDigits);
  ASSERT_TRUE(s.ok());
  const std::string cut = s.text.substr(0, s.text.size() - std::string("-=Quorvanel ][=-\r\n").size());
  Unscrambled u = unscramble(cut, "12121212");
  ASSERT_TRUE(u.ok());
  EXPECT_TRUE(u.closing_marker_missing);
  EXPECT_EQ(u.text, as_written(text)) << "the body ended with a whole line, so nothing is lost";
}

TEST(InMemory, RefusalsAreTyped) {
  const std::string good = mixed_text(6, 3);
  struct Case {
    const char* what;
    Error expected;
    Error got;
  } cases[] = {
      {"password of seven", Error::kPasswordLength, scramble(good, "1234567", kNoDigits).error},
      {"password of nine letters", Error::kPasswordLength, unscramble(good, "abcdefghi").error},
      {"letter in a password", Error::kPasswordNotNumeric, scramble(good, "1234567x", kNoDigits).error},
      {"NUL in a password", Error::kPasswordNotNumeric,
       unscramble(good, std::string_view("1234\0"
                                         "678",
                                         8))
           .error},
      {"55 characters", Error::kTooSmall, scramble(good.substr(0, 55), "12345678", kNoDigits).error},
      {"Ctrl-Z early", Error::kTooSmall, scramble("ab\x1A" + good, "12345678", kNoDigits).error},
      {"a third spaces", Error::kNotEncodable, scramble(std::string(21, ' ') + good, "12345678", kNoDigits).error},
      {"no marker line", Error::kMarkerMissing, unscramble(good, "12345678").error},
      {"quoted marker line", Error::kMarkerMissing,
       unscramble("> " + scramble(good, "12345678", kNoDigits).text, "12345678").error},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(scramble(good.substr(0, 56), "12345678", kNoDigits).error, Error::kNone);
}

// The plain words beneath a refusal, and beneath a text that came out but
// may not be the letter.
TEST(InMemory, HintsSayWhyInPlainWords) {
  const std::string letter = mixed_text(8, 6);
  // Text after the heading with no blank and no line break in its first
  // 61 characters.
  const std::string unspaced = "Thank_you_for_the_parcel,_it_came_on_Monday._Love,_Anna.\n" + letter;
  const std::string heading = std::string(30, ' ') + "A_letter\n";
  const Scrambled s = scramble(letter, "12345678", kNoDigits);
  ASSERT_TRUE(s.ok());
  const std::string unclosed = s.text.substr(0, s.text.size() - std::string("-=Quorvanel ][=-\r\n").size());
  const std::string advice = "Start with a line of ordinary words, or move a centred heading to the margin.\n";
  const std::string figures = "Start with a line of ordinary words, or move the figures further down.\n";
  const std::string cut_short = "The end of the scrambled text is missing, so the letter may be cut short.\n";
  const struct {
    const char* what;
    std::string got, expected;
  } cases[] = {
      {"too small", scramble(letter.substr(0, 40), "12345678", kNoDigits).hint,
       "The text has 40 characters; it needs at least 56.\n"},
      {"centred heading", scramble(heading + unspaced, "12345678", kNoDigits).hint,
       "30 of the first 61 characters are blanks; 21 (a third) are too many.\n" + advice},
      {"blank lines", scramble(std::string(21, '\n') + unspaced, "12345678", kNoDigits).hint,
       "21 of the first 61 are line breaks, tabs, accents or other special characters;\n"
       "21 (a third) of that kind are too many. Start with a line of ordinary words.\n"},
      {"a rule", scramble(std::string(24, '-') + "\n" + unspaced, "12345678", kNoDigits).hint,
       "24 of the first 61 characters are '-'; 21 (a third) are too many.\n"
       "Start with a line of ordinary words, or shorten the row of '-' at the top.\n"},
      {"a row of noughts", scramble(std::string(25, '0') + unspaced, "12345678", kNoDigits).hint,
       "25 of the first 61 characters are the digit 0; 21 (a third) are too many.\n" + figures},
      {"scrambled", s.hint, ""},
      {"bad password", scramble(letter, "1234567", kNoDigits).hint, ""},
      {"no scrambled text", unscramble(letter, "12345678").hint,
       "No scrambled text found in this file (nor in the mail's parts or quotes).\n"},
      {"other second half", unscramble(s.text, "12345679").hint,
       "The scrambled text was found, but this password does not open it\n"
       "(or the text was changed on the way).\n"},
      {"same second and third pass keys", unscramble(s.text, "92345678").hint,
       "The password is probably wrong: the scrambled text does not fit it,\n"
       "so what came out may be garbage.\n"},
      {"right password", unscramble(s.text, "12345678").hint, ""},
      {"no closing marker", unscramble(unclosed, "12345678").hint, cut_short},
      {"a line of one letter", scramble(std::string(25, 'Q') + unspaced, "12345678", kNoDigits).hint,
       "25 of the first 61 characters are 'Q'; 21 (a third) are too many.\nStart with a line of ordinary words.\n"},
      {"a row of nines", scramble(std::string(25, '9') + unspaced, "12345678", kNoDigits).hint,
       "25 of the first 61 characters are the digit 9; 21 (a third) are too many.\n" + figures},
      {"cut short and not opened", unscramble(unclosed, "12345679").hint,
       cut_short + "The scrambled text was found, but this password does not open it\n"
                   "(or the text was changed on the way).\n"},
      {"cut short and same second and third pass keys", unscramble(unclosed, "92345678").hint,
       cut_short + "The password is probably wrong: the scrambled text does not fit it,\n"
                   "so what came out may be garbage.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

// A password that gives the same second and third pass keys opens every
// envelope: the run goes to the end with what that key makes of the text,
// and only the hint tells.
TEST(InMemory, AWrongPasswordThatRunsToTheEndStillGivesText) {
  const std::string letter = mixed_text(9, 6);
  const Scrambled s = scramble(letter, "12345678", kNoDigits);
  ASSERT_TRUE(s.ok());
  const Unscrambled u = unscramble(s.text, "92345678");
  ASSERT_TRUE(u.ok());
  EXPECT_NE(u.text, as_written(letter));
  EXPECT_FALSE(u.hint.empty());
}

}  // namespace
}  // namespace veltrix::testing
