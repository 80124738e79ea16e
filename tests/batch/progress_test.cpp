// Progress on standard error: its line, a bar redrawn in place on a
// terminal, and elsewhere a line at the start and end of each phase and at
// most one every 10 s between.
#include "batch/progress.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch/diagnostics.h"

namespace {

TEST(Progress, LineShowsDoneOfTotalElapsedRateAndTimeLeft) {
  EXPECT_EQ(batch::progress_text("permutation test", "runs", 50, 200, 10.0, false),
            "permutation test 50 of 200 runs, 0:10 elapsed, 5 runs/s, 0:30 left");
  EXPECT_EQ(batch::progress_text("observed fit", "quadrats", 3000, 4000, 3725.0, true),
            "observed fit [##################......] 3000 of 4000 quadrats, 1:02:05 elapsed, "
            "0.805 quadrats/s, 20:42 left");
  // Nothing done yet: no rate, no time left.
  EXPECT_EQ(batch::progress_text("runs", "runs", 0, 10, 0.0, true),
            "runs [........................] 0 of 10 runs, 0:00 elapsed");
  // A resumed test: the rate counts the runs of this process only.
  EXPECT_EQ(batch::progress_text("permutation test", "runs", 150, 200, 10.0, false, 100),
            "permutation test 150 of 200 runs, 0:10 elapsed, 5 runs/s, 0:10 left");
  EXPECT_EQ(batch::progress_text("permutation test", "runs", 100, 200, 0.0, false, 100),
            "permutation test 100 of 200 runs, 0:00 elapsed");
}

/// A clock that stands still until a test moves it.
struct StoppedClock {
  batch::Progress::Clock::time_point at{};
  batch::Progress::Now now() {
    return [this] { return at; };
  }
  void pass(double seconds) {
    at += std::chrono::duration_cast<batch::Progress::Clock::duration>(
        std::chrono::duration<double>(seconds));
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A log gets the start and the end of each phase, and between them a line
// only once 10 s have passed since the last: a quick phase gets two lines
// whatever its length, a long one a line every 10 s.
TEST(Progress, ALogGetsTheStartAndEndOfEachPhaseAndALineEvery10sBetween) {
  std::ostringstream err;
  batch::Diagnostics diagnostics(err, false);
  StoppedClock clock;
  {
    batch::Progress progress(diagnostics, clock.now());
    analysis::FitPlan plan;
    plan.Q = 2000;
    progress.observed_fit_started(plan);
    for (int q = 1; q <= 2000; ++q) {
      clock.pass(0.0001);  // 0.2 s in all
      analysis::QuadratResult quadrat;
      quadrat.position = q;
      progress.quadrat_fitted(quadrat);
    }
    progress.observed_fit_done({});
    progress.test_started(25);
    progress.test_position({});
    for (int run = 1; run <= 25; ++run) {
      clock.pass(run <= 12 ? 1.0 : 0.5);  // 12 s, then 6.5 s
      progress.run_done(run, 0.0F);
    }
    progress.test_done({});
  }
  EXPECT_EQ(lines_of(err.str()),
            (std::vector<std::string>{
                "observed fit 0 of 2000 quadrats, 0:00 elapsed",
                "observed fit 2000 of 2000 quadrats, 0:00 elapsed, 10000 quadrats/s, 0:00 left",
                "permutation test 0 of 25 runs, 0:00 elapsed",
                "permutation test 10 of 25 runs, 0:10 elapsed, 1 runs/s, 0:15 left",
                "permutation test 25 of 25 runs, 0:19 elapsed, 1.35 runs/s, 0:00 left"}))
      << err.str();
}

// A resumed test starts where its runs left it; a test that a fit ends
// gets no line of its end, and one that stops early the line of its last run.
TEST(Progress, AResumedFailedOrEarlyStoppedTestEndsWhereItsRunsDo) {
  const struct {
    std::int32_t resumed_at;
    std::int32_t last_run;
    bool failed;
    std::vector<std::string> lines;
  } cases[] = {
      {12,
       25,
       false,
       {"permutation test 12 of 25 runs, 0:00 elapsed",
        "permutation test 22 of 25 runs, 0:10 elapsed, 1 runs/s, 0:03 left",
        "permutation test 25 of 25 runs, 0:13 elapsed, 1 runs/s, 0:00 left"}},
      {0, 7, true, {"permutation test 0 of 25 runs, 0:00 elapsed"}},
      {0,
       7,
       false,
       {"permutation test 0 of 25 runs, 0:00 elapsed",
        "permutation test 7 of 25 runs, 0:07 elapsed, 1 runs/s, 0:18 left"}},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    batch::Diagnostics diagnostics(err, false);
    StoppedClock clock;
    {
      batch::Progress progress(diagnostics, clock.now());
      progress.test_started(25);
      analysis::TestPosition resumed;
      resumed.runs_done = c.resumed_at;
      progress.test_position(resumed);
      for (int run = c.resumed_at + 1; run <= c.last_run; ++run) {
        clock.pass(1.0);
        progress.run_done(run, 0.0F);
      }
      if (c.failed) {
        progress.fit_failed(1, 1, 1.0F, {});
      } else {
        progress.test_done({});
      }
    }
    EXPECT_EQ(lines_of(err.str()), c.lines) << err.str();
  }
}

TEST(Progress, ATerminalBarIsErasedBeforeOtherLinesAndAtTheEnd) {
  std::ostringstream err;
  batch::Diagnostics diagnostics(err, true);
  batch::Progress progress(diagnostics);
  progress.test_started(1000);
  progress.test_position({});
  progress.run_done(1000, 0.0F);  // the last one is always drawn
  diagnostics.warn("a warning");
  progress.test_done({});
  const std::string text = err.str();
  const std::string erase = "\r\x1b[K";
  EXPECT_EQ(text.rfind(erase + "permutation test [", 0), 0U) << text;
  const std::size_t warning = text.find(erase + "maxtrait: warning: a warning\n");
  ASSERT_NE(warning, std::string::npos) << text;
  EXPECT_NE(text.find("1000 of 1000 runs"), std::string::npos);
  EXPECT_LT(text.find("1000 of 1000 runs"), warning);
  // The bar is not drawn again after the line, and nothing follows at the end.
  EXPECT_TRUE(text.ends_with("a warning\n")) << text;
}

}  // namespace
