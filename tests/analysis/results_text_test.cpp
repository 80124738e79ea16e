#include "analysis/results_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/memory_sink.h"
#include "support/scripted_console.h"

namespace {

// The limits of the p-value as the user sees and the results file keeps them,
// for the run counts whose limits are known exactly.
TEST(ResultsTextLimits, ShowsAndWritesTheKnownLimits) {
  struct Case {
    std::int32_t n_runs;
    const char* lower;
    const char* upper;
  };
  const Case cases[] = {
      {1, "0.0000", "2.0000"},   {2, "0.0000", "1.0000"},   {10, "0.0000", "0.3000"},
      {50, "0.0000", "0.1400"},  {71, "0.0000", "0.1268"},  {72, "0.0139", "0.1250"},
      {100, "0.0100", "0.1100"}, {200, "0.0200", "0.0850"}, {1000, "0.0370", "0.0650"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n_runs);
    ScriptedConsole screen;
    MemorySink results;
    analysis::ResultsText text(screen.console, results);
    text.limits(numeric::permci(c.n_runs).limits);

    const std::string shown = screen.out.str();
    EXPECT_EQ(shown,
              "Based on this number of permutation runs\r\n"
              "your lower and upper 95% confidence intervals\r\n"
              "for the traditional 0.05 significance level are\r\n"
              "Lower: " +
                  std::string(c.lower) + "\r\nUpper: " + c.upper + "\r\n");
    const std::vector<std::string> record = {
        std::string("Lower and upper 95% CI for the 5% level are: ") + c.lower + "  " + c.upper, "",
        ""};
    EXPECT_EQ(results.lines, record);
  }
}

}  // namespace
