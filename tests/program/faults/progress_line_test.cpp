// The progress line as the run reads its files, with the clock made to
// move on a second at every reading, so that every change of the percent
// is due to be drawn however fast the machine: every pass climbs from
// nothing and never goes back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "program/faults/fault_support.h"
#include "program/progress.h"
#include "support/progress_draws.h"

namespace veltrix::testing::faults {
namespace {

// Preloads the fast clock into the runs this test starts, for as long as
// it lives.
class FastClock {
 public:
  FastClock() {
    for (const char* name : {"LD_PRELOAD", "ASAN_OPTIONS"})
      if (const char* value = std::getenv(name)) old_.emplace_back(name, value);
      else old_.emplace_back(name, std::nullopt);
    const char* asan = std::getenv("ASAN_OPTIONS");
    set_environment("LD_PRELOAD", VELTRIX_FAST_CLOCK_LIBRARY);
    set_environment("ASAN_OPTIONS", (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
  }
  ~FastClock() {
    for (const auto& [name, value] : old_) set_environment(name, value);
  }
  FastClock(const FastClock&) = delete;
  FastClock& operator=(const FastClock&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> old_;
};

TEST(ProgressLine, EveryPassClimbsFromNothingAndNeverGoesBack) {
  ScratchDir dir;
  const std::string text = prose(kProgressThreshold + 1024 * 1024);
  write_file(dir / "BIG.TXT", text);
  for (const char* operation : {"-s", "-u"}) {
    SCOPED_TRACE(operation);
    Outcome run;
    try {
      const FastClock clock;
      run = run_veltrix_on_terminal(dir.path(), {operation, "12345678", "BIG.TXT"});
    } catch (const std::runtime_error& no_terminal) {
      GTEST_SKIP() << "no terminal here: " << no_terminal.what();
    }
    ASSERT_EQ(run.status, 0) << run.after_banner;
    std::string rest;
    const std::vector<Draw> draws = draws_in(run.output, &rest);
    for (int pass = 1; pass <= 3; ++pass) {
      SCOPED_TRACE("pass " + std::to_string(pass));
      std::vector<int> percents;
      for (const Draw& draw : draws)
        if (draw.pass == pass) percents.push_back(draw.percent);
      ASSERT_FALSE(percents.empty());
      EXPECT_EQ(percents.front(), 0);
      EXPECT_EQ(percents.back(), 100);
      for (std::size_t k = 1; k < percents.size(); ++k)
        EXPECT_GT(percents[k], percents[k - 1]) << "went back at draw " << k << " of " << percents.size();
    }
  }
  EXPECT_EQ(read_file(dir / "BIG"), with_crlf(text));
}

}  // namespace
}  // namespace veltrix::testing::faults
