// Whole permutation tests seen through the values the run hands over: how
// runs that tie with the observed statistic are counted, and how soon a
// keyboard interrupt ends the runs.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/in_order.h"
#include "runtime/interrupt.h"
#include "support/case_run.h"
#include "support/folder_files.h"
#include "support/run_values.h"

namespace {

/// The numbers of the lines of a value record named `name`, in order.
std::vector<std::vector<double>> values_named(const std::string& record, const std::string& name) {
  std::vector<std::vector<double>> found;
  std::istringstream lines(record);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word != name) continue;
    std::vector<double> numbers;
    while (words >> word) numbers.push_back(std::strtod(word.c_str(), nullptr));
    found.push_back(numbers);
  }
  return found;
}

// Two states and one trait in one quadrat: a run that keeps the states in
// place repeats the observed fit bit for bit, and one that swaps them ends
// a little below D. Only runs strictly above D count, so the ties leave the
// null probability at 0.
TEST(PermutationRuns, TiesWithObservedStatisticAreNotCounted) {
  for (int threads : {1, analysis::machine_threads()}) {
    SCOPED_TRACE(threads);
    rundriver::RunSettings settings;
    settings.execution.threads = threads;
    ValueRecord values;
    settings.observer = &values;
    const CaseRun run("e2e/ties-not-counted", settings, "ties");
    ASSERT_EQ(run.status(), 0);

    const auto D = values_named(values.text(), "D");
    ASSERT_EQ(D.size(), 1U);
    int ties = 0;
    int above = 0;
    const auto runs = values_named(values.text(), "run");
    ASSERT_EQ(runs.size(), 20U);
    for (const auto& statistic : runs) {
      // The statistic is a float; its hex form converts back exactly.
      ties += statistic[1] == D[0][0] ? 1 : 0;
      above += statistic[1] > D[0][0] ? 1 : 0;
    }
    EXPECT_GT(ties, 0);
    EXPECT_LT(ties, 20);
    EXPECT_EQ(above, 0);
    EXPECT_EQ(values_named(values.text(), "null_probability"),
              (std::vector<std::vector<double>>{{0.0}}));
    EXPECT_NE(run.console().find(" Null probability =  0.000000\r\n"), std::string::npos);
  }
}

// A Ctrl-C during the runs ends the test at the next quadrat taken up, not
// at the next progress line ten runs on: the console shows what it showed
// up to then and the interrupt's error line.
TEST(PermutationRuns, KeyboardInterruptEndsTheRunsAtTheNextQuadrat) {
  runtime::install_interrupt_handler();
  for (int threads : {1, 2, analysis::machine_threads()}) {
    SCOPED_TRACE(threads);
    rundriver::RunSettings settings;
    settings.execution.threads = threads;
    ValueRecord values;
    values.on_run_statistic = [](std::int32_t run) {
      if (run == 3) std::raise(SIGINT);
    };
    settings.observer = &values;
    const CaseRun run("e2e/permutation-25", settings, "interrupt");

    EXPECT_EQ(run.status(), 130);
    const std::string expected = slurp(run.source() / "expected" / "console.txt");
    const std::string progress = "Permutation run #\r\n";
    const std::size_t cut = expected.find(progress);
    ASSERT_NE(cut, std::string::npos);
    const std::size_t shown = cut + progress.size();
    EXPECT_EQ(run.console().substr(0, shown), expected.substr(0, shown));
    EXPECT_EQ(run.console().substr(std::min(shown, run.console().size())),
              "*ERR* KO-05 program interrupted from keyboard\r\n");
    EXPECT_EQ(values_named(values.text(), "run").size(), 3U);
    EXPECT_FALSE(runtime::interrupt_pending());
  }
}

}  // namespace
