// Runs whose output must not depend on the thread count: whole cases are
// run in this process on 1, 2, 3 and the machine's number of threads, and
// the console, the exit status and every file must be the bytes of the
// one-thread program, kept in each case's expected/ folder, and every value
// behind the printed digits must keep each of its bits, as
// expected/values.txt records them.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "analysis/in_order.h"
#include "common/capacity.h"
#include "rundriver/run.h"
#include "support/case_run.h"
#include "support/folder_files.h"
#include "support/run_values.h"

namespace fs = std::filesystem;

namespace {

/// A folder below tests/data laid out as the end-to-end cases are, and the
/// iteration cap of its fits.
struct RunCase {
  const char* folder;
  std::int32_t iteration_cap;
};

void PrintTo(const RunCase& run_case, std::ostream* os) { *os << run_case.folder; }

const RunCase kRunCases[] = {
    {"e2e/permutation-25", cap::kIterationCap},
    {"e2e/refusals", cap::kIterationCap},
    // Quadrat 2 of run 23 of 40 fails CA, after the progress lines 10 and 20.
    {"e2e/ca-error-mid-permutation", cap::kIterationCap},
    {"e2e/ca-error-permutation", cap::kIterationCap},
    {"e2e/ca-error-observed", cap::kIterationCap},
    {"e2e/itscale-report", cap::kIterationCap},
    {"e2e/math-error-prior-zero", cap::kIterationCap},
    {"e2e/fit-only-obspred", cap::kIterationCap},
    {"e2e/fit-only-info", cap::kIterationCap},
    {"e2e/quadrat-notice", cap::kIterationCap},
    {"e2e/ties-not-counted", cap::kIterationCap},
    // A tolerance of 0: every fit of both phases ends at the cap.
    {"parallel/iteration-cap", 400},
};

// 0 stands for the machine's number of threads, the program's default.
constexpr int kThreadCounts[] = {1, 2, 3, 0};

using Solver = maxent::SolverKind;

class SameOutputOnAnyThreadCount : public testing::TestWithParam<std::tuple<RunCase, int, Solver>> {
};

TEST_P(SameOutputOnAnyThreadCount, MatchesOneThreadProgram) {
  const auto& [run_case, thread_count, solver] = GetParam();
  rundriver::RunSettings settings;
  settings.execution.iteration_cap = run_case.iteration_cap;
  settings.execution.threads = thread_count > 0 ? thread_count : analysis::machine_threads();
  settings.execution.solver = solver;
  ValueRecord values;
  settings.observer = &values;
  const CaseRun run(run_case.folder, settings, std::to_string(thread_count));
  const fs::path expected = run.source() / "expected";

  EXPECT_EQ(slurp(expected / "status"), std::to_string(run.status()) + "\n");
  EXPECT_EQ(slurp(expected / "console.txt"), run.console()) << "console transcript";
  if (fs::exists(expected / "values.txt")) {
    EXPECT_EQ(slurp(expected / "values.txt"), values.text()) << "values behind the digits";
  } else {
    const fs::path kept = fs::temp_directory_path() /
                          ("maxtrait-values-" + run.source().filename().string() + ".txt");
    std::ofstream(kept) << values.text();
    ADD_FAILURE() << "no expected/values.txt; this run's values are in " << kept;
  }
  expect_files_match(expected, run.work());
}

std::string case_name(const testing::TestParamInfo<std::tuple<RunCase, int, Solver>>& info) {
  std::string name = fs::path(std::get<0>(info.param).folder).filename();
  std::replace(name.begin(), name.end(), '-', '_');
  if (std::get<2>(info.param) == Solver::plain_scaling) name += "_plain";
  const int threads = std::get<1>(info.param);
  return name + (threads > 0 ? "_threads_" + std::to_string(threads) : "_default_threads");
}

INSTANTIATE_TEST_SUITE_P(Cases, SameOutputOnAnyThreadCount,
                         testing::Combine(testing::ValuesIn(kRunCases),
                                          testing::ValuesIn(kThreadCounts),
                                          testing::Values(Solver::scaling)),
                         case_name);

// The plain solver, which the program reaches only through its settings,
// gives the same bytes and bits as the vectorised one.
INSTANTIATE_TEST_SUITE_P(PlainSolver, SameOutputOnAnyThreadCount,
                         testing::Combine(testing::ValuesIn(kRunCases), testing::Values(2),
                                          testing::Values(Solver::plain_scaling)),
                         case_name);

}  // namespace
