// The progress line: on a terminal and for an input above 8 MiB only, below
// the banner, at most ten redraws a second, and the screens around it just
// as they are without it.
#include "program/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "program/screen.h"
#include "support/progress_draws.h"
#include "support/run_program.h"

namespace veltrix::testing {
namespace {

constexpr const char* kClear = "\x1b[2J\x1b[H";

TEST(Progress, TextShowsPassFromOneAndPercent) {
  EXPECT_EQ(progress_text(0, 0), "Pass 1 of 3:   0%");
  EXPECT_EQ(progress_text(1, 42), "Pass 2 of 3:  42%");
  EXPECT_EQ(progress_text(2, 100), "Pass 3 of 3: 100%");
  EXPECT_EQ(progress_text(2, 130), "Pass 3 of 3: 100%");
}

// A Progress on a terminal whose clock the test moves, drawing into a string.
struct ProgressOnAClock {
  std::string drawn;
  Progress::Clock::time_point now{};
  Screen screen{true, [this](std::string_view text) { drawn += text; }, [](std::string_view) {}, [] {}};
  Progress progress{screen, [this] { return now; }};

  std::vector<Draw> draws() {
    std::string rest;
    std::vector<Draw> got = draws_in(drawn, &rest);
    EXPECT_EQ(rest, "");
    drawn.clear();
    return got;
  }
  void wait(int milliseconds) { now += std::chrono::milliseconds(milliseconds); }
};

// Each pass counts from its own start: its first file read halfway is an
// eighth of a scrambling pass, whatever the pass before reached.
TEST(Progress, EveryPassStartsAgainFromNothing) {
  ProgressOnAClock t;
  t.progress.start(kProgressThreshold + 1, 4);
  for (int pass = 0; pass < 3; ++pass) {
    t.wait(200);
    t.progress.begin_pass(pass);
    t.wait(200);
    t.progress.reading(0, 50, 100);
    t.wait(200);
    t.progress.reading(3, 100, 100);
    EXPECT_EQ(t.draws(), (std::vector<Draw>{{pass + 1, 0}, {pass + 1, 12}, {pass + 1, 100}})) << "pass " << pass;
  }
  // Within a tenth of a second of the last draw nothing is drawn, a new
  // pass's start included.
  t.progress.begin_pass(1);
  t.wait(50);
  t.progress.reading(1, 10, 100);
  EXPECT_EQ(t.draws(), std::vector<Draw>{});
}

TEST(Progress, LargeRunOnATerminalShowsEveryPassBelowUnchangedBanners) {
  ScratchDir dir;
  const std::string text = prose(kProgressThreshold + 1024 * 1024);
  write_file(dir / "BIG.TXT", text);
  // Four banners: after the copy in, after passes 0 and 1, after the copy out.
  std::string screens = kClear + title_text();
  for (int banner = 0; banner < 4; ++banner) screens += kClear + banner_text();

  for (const char* operation : {"-s", "-u"}) {
    SCOPED_TRACE(operation);
    const auto start = std::chrono::steady_clock::now();
    Outcome run;
    try {
      run = run_veltrix_on_terminal(dir.path(), {operation, "12345678", "BIG.TXT"});
    } catch (const std::runtime_error& no_terminal) {
      GTEST_SKIP() << "no terminal here: " << no_terminal.what();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(run.status, 0) << run.after_banner;

    std::string rest;
    std::vector<Draw> draws = draws_in(run.output, &rest);
    EXPECT_EQ(rest, screens);
    // Redraws lie at least a tenth of a second apart.
    EXPECT_LE(draws.size(), 1 + static_cast<std::size_t>(took.count() * 10)) << took.count() << " s";
    // The first pass starts with its line; a later pass that is over within
    // a tenth of a second of the last redraw may show none.
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(draws[0].pass, 1);
    EXPECT_EQ(draws[0].percent, 0);
    for (std::size_t k = 1; k < draws.size(); ++k) {
      ASSERT_TRUE(draws[k].pass >= 1 && draws[k].pass <= 3) << draws[k].pass;
      EXPECT_LE(draws[k].percent, 100);
      EXPECT_GE(draws[k].pass, draws[k - 1].pass);
      if (draws[k].pass == draws[k - 1].pass) {
        EXPECT_GT(draws[k].percent, draws[k - 1].percent);
      }
    }
  }
  EXPECT_EQ(read_file(dir / "BIG"), with_crlf(text));
}

TEST(Progress, NeverForASmallInputOrWithoutATerminal) {
  ScratchDir dir;
  write_file(dir / "EDGE.TXT", prose(kProgressThreshold));
  write_file(dir / "BIG.TXT", prose(kProgressThreshold + 1));
  Outcome at_threshold;
  try {
    at_threshold = run_veltrix_on_terminal(dir.path(), {"-s", "12345678", "EDGE.TXT"});
  } catch (const std::runtime_error& no_terminal) {
    GTEST_SKIP() << "no terminal here: " << no_terminal.what();
  }
  Outcome piped = run_veltrix(dir.path(), {"-s", "12345678", "BIG.TXT"});
  ASSERT_EQ(at_threshold.status, 0);
  ASSERT_EQ(piped.status, 0);
  for (const Outcome* run : {&at_threshold, &piped}) {
    EXPECT_EQ(run->output.find("Pass "), std::string::npos);
    EXPECT_EQ(run->after_banner, "");
  }
}

}  // namespace
}  // namespace veltrix::testing
