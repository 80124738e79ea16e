// Progress on standard error: its line, a bar redrawn in place on a
// terminal, and one line at every tenth of the work elsewhere.
#include "batch/progress.h"

#include <algorithm>
#include <sstream>
#include <string>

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

TEST(Progress, ALogGetsALineAtTheStartAndAtEveryTenth) {
  std::ostringstream err;
  batch::Diagnostics diagnostics(err, false);
  {
    batch::Progress progress(diagnostics);
    progress.test_started(25);
    progress.test_position({});
    for (int run = 1; run <= 25; ++run) progress.run_done(run, 0.0F);
    progress.test_done({});
  }
  const std::string text = err.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11) << text;
  for (const char* done :
       {"permutation test 0 of 25", "permutation test 3 of 25", "permutation test 5 of 25",
        "permutation test 23 of 25", "permutation test 25 of 25"}) {
    EXPECT_NE(text.find(done), std::string::npos) << done << "\n" << text;
  }
  EXPECT_EQ(text.rfind("permutation test"), text.find("permutation test 25 of 25")) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(Progress, AResumedTestStartsWhereItsRunsLeftIt) {
  std::ostringstream err;
  batch::Diagnostics diagnostics(err, false);
  {
    batch::Progress progress(diagnostics);
    progress.test_started(25);
    analysis::TestPosition resumed;
    resumed.runs_done = 12;
    progress.test_position(resumed);
    for (int run = 13; run <= 25; ++run) progress.run_done(run, 0.0F);
    progress.test_done({});
  }
  const std::string text = err.str();
  // The start at 12 (48 %), then the tenths from the fifth on.
  EXPECT_EQ(text.find("permutation test 12 of 25 runs"), text.find("permutation test"));
  EXPECT_EQ(text.find("permutation test 0 of"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << text;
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
