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

// Whether position p shows its title character in frame k.
bool settled(int p, int k) {
  if (p == 6) return k < 14 || k >= 28;
  return k >= settle_frame(p);
}

TEST(Title, PositionsSettleInTheirOrderOneEveryFourthFrame) {
  const int order[] = {11, 2, 4, 0, 7, 12, 6, 9, 10, 1, 3, 8, 5};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(settle_frame(order[i]), 4 * (i + 1)) << "position " << order[i];
}

TEST(Title, EveryFrameFollowsTheRules) {
  ASSERT_EQ(kFrames, 53);
  for (int k = 0; k < kFrames; ++k) {
    auto frame = title_frame(k);
    for (int p = 0; p < kTitleLength; ++p) {
      if (settled(p, k)) {
        EXPECT_EQ(frame[p], kTitleString[p]) << "frame " << k << " position " << p;
      } else {
        EXPECT_TRUE(is_filler(frame[p])) << "frame " << k << " position " << p << " shows " << int(frame[p]);
        // A filler never gives the title's character away before it settles.
        EXPECT_NE(frame[p], kTitleString[p]) << "frame " << k << " position " << p;
      }
    }
  }
  EXPECT_EQ(std::string(title_frame(52).data(), 13), kTitleString);
  // The title's blank appears only when it settles.
  for (int k = 0; k < 44; ++k) EXPECT_NE(title_frame(k)[3], ' ') << "frame " << k;
  EXPECT_EQ(title_frame(44)[3], ' ');
  // Only position 6 shows its letter before frame 4.
  for (int k = 0; k < 4; ++k)
    for (int p = 0; p < kTitleLength; ++p) {
      if (p != 6) {
        EXPECT_TRUE(is_filler(title_frame(k)[p])) << "frame " << k << " position " << p;
      }
    }
}

TEST(Title, FillersChangeFromFrameToFrame) {
  int filler_pairs = 0;
  for (int k = 1; k < kFrames; ++k)
    for (int p = 0; p < kTitleLength; ++p)
      if (!settled(p, k) && !settled(p, k - 1)) {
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
  for (std::size_t cr; (cr = text.find('\r', at)) != std::string::npos; at = cr + 1)
    frames.push_back(text.substr(at, cr - at));
  const std::string last = text.substr(at);
  ASSERT_EQ(frames.size(), 52u);
  for (int k = 0; k < 52; ++k) EXPECT_EQ(frames[k], std::string(title_frame(k).data(), 13)) << "frame " << k;
  EXPECT_EQ(last, kTitleString + " ][\n" + kRuleAndNotice);
}

TEST(Banner, IsTheTitleScreenWithoutTheAnimation) {
  EXPECT_EQ(banner_text(), "\n\nThe Quorvanel ][\n" + kRuleAndNotice);
  const std::string notice = kEditionNotice;
  EXPECT_FALSE(notice.empty());
  EXPECT_EQ(notice.find('\n'), std::string::npos);
  EXPECT_EQ(notice.find('\r'), std::string::npos);
}

TEST(Usage, ExactText) {
  EXPECT_EQ(usage_text(),
            "Usage: Veltrix <operation> <########> <filename>\n\n"
            "       Operations:  -s = Scramble an ASCII file.\n"
            "                    -u = Unscramble an ASCII file.\n\n"
            "       ######## = An eight digit password.\n"
            "                  In its place, to keep it off the command line:\n"
            "                  -         asks for it (twice to scramble),\n"
            "                  env:NAME  takes it from that environment variable,\n"
            "                  file:PATH from the first line of that file,\n"
            "                  fd:N      from that open file descriptor.\n\n");
}

}  // namespace
}  // namespace veltrix
