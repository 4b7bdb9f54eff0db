// Scrambling and unscrambling through the built program: texts of many
// sizes and byte mixes under several passwords come back exactly, the
// scrambled file has its text shape, and it survives being pasted into mail.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace veltrix::testing {
namespace {

const std::string kMarker = "-=Quorvanel ][=-";
const std::string kNoMarker = "\n\nERROR - Cannot find '-=Quorvanel ][=-' marker.\n\n";

// Pass keys with digits 1 and 2 equal (so digit 2 is raised during their
// pass) are marked *: 19951995 gives 1995*, 0000*, 1995*; 39924556 gives
// 3992*, 1444*, 4556*; 99999999 gives 9999*, 0000*, 9999*; 12341234 has
// equal halves.
const std::string kPasswords[] = {"12345678", "19951995", "39924556", "99999999", "00000000", "12341234", "90817263"};

// Scrambles `text` as LETTER.TXT and unscrambles it again; returns the
// scrambled file.
std::string round_trip(const std::string& text, const std::string& password) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", text);
  Outcome s = run_veltrix(dir.path(), {"-s", password, "LETTER.TXT"});
  EXPECT_EQ(s.status, 0) << s.after_banner;
  EXPECT_EQ(s.after_banner, "");
  std::string scrambled = read_file(dir / "LETTER.SCR");
  Outcome u = run_veltrix(dir.path(), {"-u", password, "LETTER.TXT"});
  EXPECT_EQ(u.status, 0) << u.after_banner;
  EXPECT_EQ(u.after_banner, "");
  // Line breaks come back as CR LF; nothing else changes.
  EXPECT_TRUE(read_file(dir / "LETTER") == with_crlf(text)) << "text of " << text.size() << " bytes differs";
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"LETTER", "LETTER.SCR", "LETTER.TXT"}));
  return scrambled;
}

// Marker line, a first body line of 60, lines of 60, a last line of 1 to 60,
// marker line; every line ends in CR LF and the body holds no blank.
void expect_scrambled_shape(const std::string& file) {
  ASSERT_GE(file.size(), 2u);
  ASSERT_EQ(file.substr(file.size() - 2), "\r\n");
  std::vector<std::string> lines;
  for (std::size_t at = 0, end = 0; at < file.size(); at = end + 2) {
    end = file.find("\r\n", at);
    lines.push_back(file.substr(at, end - at));
  }
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), kMarker);
  EXPECT_EQ(lines.back(), kMarker);
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (i + 2 < lines.size()) {
      EXPECT_EQ(line.size(), 60u) << "line " << i;
    } else {
      EXPECT_GE(line.size(), 1u);
      EXPECT_LE(line.size(), 60u);
    }
    EXPECT_EQ(line.find_first_of(" \r\n"), std::string::npos) << "line " << i << ": " << line;
  }
}

// A few bytes of varied prose in front keep the suitability check content
// whatever follows.
std::string after_prose(const std::string& rest) { return prose(61) + rest; }

std::string every_byte_but_cr_and_ctrl_z() {
  std::string bytes;
  std::uint32_t state = 12345;
  for (int round = 0; round < 4; ++round)
    for (int b = 0; b < 256; ++b) {
      if (b == '\r' || b == 0x1a) continue;
      bytes += static_cast<char>(b);
      state = state * 1103515245u + 12345u;
      bytes += static_cast<char>(' ' + (state >> 16) % 95);
    }
  return bytes;
}

TEST(RoundTrip, TextsOfManySizesComeBackAndHaveTheShape) {
  const std::size_t sizes[] = {56, 57, 60, 61, 62, 100, 999, 4096, 65535, 65536, 65537, 300000, 3000000};
  for (std::size_t size : sizes)
    for (const std::string& password : {kPasswords[0], kPasswords[1]}) {
      if (size > 1000000 && password != kPasswords[0]) continue;
      SCOPED_TRACE(std::to_string(size) + " characters, password " + password);
      expect_scrambled_shape(round_trip(prose(size), password));
    }
}

TEST(RoundTrip, EveryByteMixComesBackUnderEveryPassword) {
  const std::string nul(1, '\0');
  const std::pair<const char*, std::string> texts[] = {
      {"prose", prose(5000)},
      {"every byte but CR and Ctrl-Z", after_prose(every_byte_but_cr_and_ctrl_z())},
      {"NULs", nul + "starts with NUL\n" +
                   after_prose("\n" + nul + "line starting with NUL\nmid" + nul + nul + "dle\n" + nul + "\n" + nul)},
      {"0xFF", std::string(1, '\xff').append(after_prose("\xff\n\xff at the start\nat the end \xff\n"
                                                         "and \xff\xff\xff in a row\xff"))},
      {"tabs", after_prose("\tindented\n\t\t\n\tcol\tcol\tcol\n\t")},
      {"escape characters", after_prose("!!!~~~!~!~ !.!/!\\ ~. \\\\//..  \n!")},
      {"no final line break", prose(700) + "last"},
      {"blank lines", "\n\n\n" + prose(300) + "\n\n\n\n"},
  };
  for (const auto& [what, text] : texts)
    for (const std::string& password : kPasswords) {
      SCOPED_TRACE(std::string(what) + ", password " + password);
      round_trip(text, password);
    }
}

TEST(RoundTrip, CrLfTextComesBackByteForByte) {
  const std::string text = with_crlf(prose(2000) + "\n");
  ScratchDir dir;
  write_file(dir / "NOTE.TXT", text);
  ASSERT_EQ(run_veltrix(dir.path(), {"-s", "12345678", "NOTE.TXT"}).status, 0);
  ASSERT_EQ(run_veltrix(dir.path(), {"-u", "12345678", "NOTE"}).status, 0);
  EXPECT_EQ(read_file(dir / "NOTE"), text);
}

// The decoys drawn at random depend on the clock's second, so two runs in
// different seconds almost always write different files.
TEST(RoundTrip, ScramblingTwiceGivesDifferentFilesThatBothUnscramble) {
  const std::string text = prose(3000);
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", text);
  ASSERT_EQ(run_veltrix(dir.path(), {"-s", "12345678", "LETTER.TXT"}).status, 0);
  const std::string first = read_file(dir / "LETTER.SCR");
  std::string second = first;
  for (int attempt = 0; attempt < 3 && second == first; ++attempt) {
    wait_for_next_second();
    ASSERT_EQ(run_veltrix(dir.path(), {"-s", "12345678", "LETTER.TXT"}).status, 0);
    second = read_file(dir / "LETTER.SCR");
  }
  EXPECT_NE(first, second);
  EXPECT_EQ(first.size(), second.size());
  for (const std::string& scrambled : {first, second}) {
    write_file(dir / "LETTER.SCR", scrambled);
    ASSERT_EQ(run_veltrix(dir.path(), {"-u", "12345678", "LETTER"}).status, 0);
    EXPECT_EQ(read_file(dir / "LETTER"), with_crlf(text));
  }
}

// The outer envelope is undone without the key, so a wrong password shows
// when the next pass finds no marker line. Only a password with the same
// pass keys 1 and 2 gets through all three passes, and it yields garbage.
TEST(RoundTrip, WrongPasswordEndsAtTheMarkerOfTheNextPass) {
  const std::string text = prose(5000);
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", text);
  ASSERT_EQ(run_veltrix(dir.path(), {"-s", "12345678", "LETTER.TXT"}).status, 0);
  std::filesystem::remove(dir / "LETTER.TXT");
  const std::string scrambled = read_file(dir / "LETTER.SCR");

  for (std::string wrong : {"12345679", "12345677", "22345678", "13345678", "87654321", "00000000", "99999999",
                            "55555555", "12341234", "56781234"}) {
    SCOPED_TRACE(wrong);
    Outcome run = run_veltrix(dir.path(), {"-u", wrong, "LETTER"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, kNoMarker);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"LETTER.SCR"}));
    EXPECT_EQ(read_file(dir / "LETTER.SCR"), scrambled);
  }

  // 92345678 has pass keys 9234, 4444, 5678: only the last pass differs.
  Outcome run = run_veltrix(dir.path(), {"-u", "92345678", "LETTER"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "LETTER"));
  EXPECT_NE(read_file(dir / "LETTER"), with_crlf(text));
}

// Mail adds lines around the scrambled text and may change CR LF to LF; the
// text is found between its marker lines all the same.
TEST(RoundTrip, ScrambledTextPastedIntoMailStillUnscrambles) {
  const std::string text = prose(4000), other = prose(900) + "!";
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", text);
  ASSERT_EQ(run_veltrix(dir.path(), {"-s", "12345678", "LETTER.TXT"}).status, 0);
  write_file(dir / "OTHER.TXT", other);
  ASSERT_EQ(run_veltrix(dir.path(), {"-s", "12345678", "OTHER.TXT"}).status, 0);
  const std::string scrambled = read_file(dir / "LETTER.SCR");
  const std::string second = read_file(dir / "OTHER.SCR");

  std::string lf_only;
  for (char c : scrambled)
    if (c != '\r') lf_only += c;
  const std::string mails[] = {
      "From: ann@example.org\r\nSubject: seeds\r\n\r\nHello, here it is:\r\n\r\n" + scrambled +
          "\r\n-- \r\nAnn, who writes -=Quorvanel ][=- below too\r\n-=Quorvanel ][=-\r\n",
      "> quoted reply\n> -=Quorvanel ][=-\n\n" + lf_only + "\nbye\n",
      "Two texts follow.\r\n" + scrambled + second,  // the first one counts
  };
  for (const std::string& mail : mails) {
    write_file(dir / "MAIL.SCR", mail);
    Outcome run = run_veltrix(dir.path(), {"-u", "12345678", "MAIL"});
    ASSERT_EQ(run.status, 0) << run.after_banner;
    EXPECT_EQ(run.after_banner, "");
    EXPECT_EQ(read_file(dir / "MAIL"), with_crlf(text));
  }
}

}  // namespace
}  // namespace veltrix::testing
