// The title animation checked against its rules, and the exact text of the
// banner and the usage screen.
#include "program/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrix {
namespace {

const std::string kTitleString = "The Quorvanel";
const std::string kRuleAndNotice = std::string("----------------\n\n") + kEditionNotice + "\n\n";

bool is_filler(char c) { return c > ' ' && c <= '~'; }

bool shows_title(int k, int p) { return title_frame(k)[static_cast<std::size_t>(p)] == kTitleString[p]; }

// The frame from which position p shows its title character for good, as
// the frames show it.
int seen_settling(int p) {
  int k = kFrames;
  while (k > 0 && shows_title(k - 1, p)) --k;
  return k;
}

TEST(Title, PositionsSettleInTheirOrderOneEveryFourthFrame) {
  const int order[] = {11, 2, 4, 0, 7, 12, 6, 9, 10, 1, 3, 8, 5};
  for (int i = 0; i < kTitleLength; ++i) EXPECT_EQ(seen_settling(order[i]), 4 * (i + 1)) << "position " << order[i];
}

// Before it settles a position shows fillers, printable and never its own
// character, but for position 6, which shows it early and loses it again.
TEST(Title, EveryFrameFollowsTheRules) {
  ASSERT_EQ(kFrames, 53);
  for (int k = 0; k < kFrames; ++k) {
    const auto frame = title_frame(k);
    for (int p = 0; p < kTitleLength; ++p) {
      const bool early_six = p == 6 && k < 14;
      if (k >= seen_settling(p) || early_six) {
        EXPECT_TRUE(shows_title(k, p)) << "frame " << k << " position " << p;
      } else {
        EXPECT_TRUE(is_filler(frame[p])) << "frame " << k << " position " << p << " shows " << int(frame[p]);
        EXPECT_FALSE(shows_title(k, p)) << "frame " << k << " position " << p << " gives its character away";
      }
    }
  }
  EXPECT_EQ(std::string(title_frame(52).data(), 13), kTitleString);
  // The title's blank appears only when it settles.
  for (int k = 0; k < 44; ++k) EXPECT_NE(title_frame(k)[3], ' ') << "frame " << k;
  EXPECT_EQ(title_frame(44)[3], ' ');
}

TEST(Title, FillersChangeFromFrameToFrame) {
  int filler_pairs = 0;
  for (int k = 1; k < kFrames; ++k)
    for (int p = 0; p < kTitleLength; ++p)
      if (!shows_title(k, p) && !shows_title(k - 1, p)) {
        ++filler_pairs;
        EXPECT_NE(title_frame(k)[p], title_frame(k - 1)[p]) << "frame " << k << " position " << p;
      }
  ASSERT_GT(filler_pairs, 0);
}

// Two line breaks, the frames joined by carriage returns, " ][" completing
// the title line, then the rule line and the notice.
TEST(Title, TextIsTheFramesOverwritingEachOther) {
  const std::string text = title_text();
  ASSERT_EQ(text.substr(0, 2), "\n\n");
  std::vector<std::string> frames;
  std::size_t at = 2;
  for (std::size_t cr = 0; (cr = text.find('\r', at)) != std::string::npos; at = cr + 1)
    frames.push_back(text.substr(at, cr - at));
  const std::string last = text.substr(at);
  ASSERT_EQ(frames.size(), 52u);
  for (int k = 0; k < 52; ++k) EXPECT_EQ(frames[k], std::string(title_frame(k).data(), 13)) << "frame " << k;
  EXPECT_EQ(last, kTitleString + " ][\n" + kRuleAndNotice);
}

// The banner is the title screen as the animation leaves it; its notice
// is one line of printable text.
TEST(Banner, IsTheTitleScreenWithoutTheAnimation) {
  const std::string title = title_text();
  EXPECT_EQ(banner_text(), "\n\n" + title.substr(title.rfind('\r') + 1));
  EXPECT_EQ(banner_text(), "\n\nThe Quorvanel ][\n" + kRuleAndNotice);
  const std::string notice = kEditionNotice;
  EXPECT_FALSE(notice.empty());
  for (char c : notice) EXPECT_TRUE(c >= ' ' && c <= '~') << "the notice holds " << int(c);
}

TEST(Usage, ExactText) {
  EXPECT_EQ(usage_text(),
            "Usage: Veltrix <operation> <########> <filename>\n\n"
            "       Operations:  -s = Scramble an ASCII file.\n"
            "                    -u = Unscramble an ASCII file.\n\n"
            "       ######## = An eight digit password.\n\n");
}

}  // namespace
}  // namespace veltrix
