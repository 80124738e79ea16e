// What the observed fit hands its observers for each quadrat, seen in whole
// runs: the quadrat's place and number, how its fits ended, and its share
// of the statistic D.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/run_observer.h"
#include "support/case_run.h"
#include "support/folder_files.h"

namespace {

struct Quadrat {
  std::int32_t position;
  float number;
  analysis::FitSummary reference;
  analysis::FitSummary full;
  double D_term;
};

class QuadratLog : public analysis::RunObserver {
 public:
  std::vector<Quadrat> quadrats;
  float D = NAN;

  void quadrat_fitted(const analysis::QuadratResult& q) override {
    quadrats.push_back({q.position, q.quadrat_number, q.reference, q.full, q.D_term});
  }
  void observed_fit_done(const analysis::ObservedSummary& s) override { D = s.D; }
};

// Quadrat numbers as a user might write them: not 1 to Q, one not whole.
void renumber_quadrats(const std::filesystem::path& work) {
  std::istringstream lines(slurp(work / "abund.txt"));
  std::ofstream out(work / "abund.txt", std::ios::trunc);
  const char* numbers[] = {"10", "20", "30.5", "40"};
  int line = 0;
  for (std::string text; std::getline(lines, text); ++line) {
    out << numbers[line / 12] << text.substr(text.find(' ')) << '\n';
  }
}

TEST(ObservedFitValues, EachQuadratWithItsNumberItsFitsAndItsShareOfD) {
  QuadratLog log;
  rundriver::RunSettings settings;
  settings.observer = &log;
  const CaseRun run("e2e/fit-only-obspred", settings, "values", renumber_quadrats);
  ASSERT_EQ(run.status(), 0);

  ASSERT_EQ(log.quadrats.size(), 4U);
  const float numbers[] = {10.0F, 20.0F, 30.5F, 40.0F};
  double D_terms = 0.0;
  for (std::size_t q = 0; q < 4; ++q) {
    SCOPED_TRACE(q);
    const Quadrat& quadrat = log.quadrats[q];
    EXPECT_EQ(quadrat.position, static_cast<std::int32_t>(q + 1));
    EXPECT_EQ(quadrat.number, numbers[q]);
    // One conditioning trait: both fits run, and converge at 1e-6.
    EXPECT_GT(quadrat.reference.passes, 1);
    EXPECT_GT(quadrat.full.passes, 1);
    EXPECT_FALSE(quadrat.reference.cap_reached);
    EXPECT_FALSE(quadrat.full.cap_reached);
    // Converged at 1e-6, the fits come close to their constraints, but a
    // probability tolerance does not meet them exactly.
    for (const analysis::FitSummary& fit : {quadrat.reference, quadrat.full}) {
      EXPECT_GT(fit.constraint_error, 0.0);
      EXPECT_LT(fit.constraint_error, 1e-2);
    }
    D_terms += quadrat.D_term;
  }
  // D is a single-precision running sum; the shares are whole doubles.
  EXPECT_NEAR(D_terms, log.D, 1e-6 * std::fabs(D_terms));
  EXPECT_NE(D_terms, 0.0);
}

TEST(ObservedFitValues, FitsThatReachTheCapSaySo) {
  QuadratLog log;
  rundriver::RunSettings settings;
  settings.execution.iteration_cap = 400;
  settings.observer = &log;
  const CaseRun run("parallel/iteration-cap", settings, "cap");
  ASSERT_EQ(run.status(), 0);
  ASSERT_EQ(log.quadrats.size(), 3U);
  for (const Quadrat& quadrat : log.quadrats) {
    EXPECT_EQ(quadrat.reference.passes, 400);
    EXPECT_TRUE(quadrat.reference.cap_reached);
    EXPECT_EQ(quadrat.full.passes, 400);
    EXPECT_TRUE(quadrat.full.cap_reached);
  }
}

TEST(ObservedFitValues, WithoutConditioningTraitsThePriorIsTheReference) {
  QuadratLog log;
  rundriver::RunSettings settings;
  settings.observer = &log;
  const CaseRun run("e2e/ties-not-counted", settings, "prior");
  ASSERT_EQ(run.status(), 0);
  ASSERT_EQ(log.quadrats.size(), 1U);
  EXPECT_EQ(log.quadrats[0].reference.passes, 0);
  EXPECT_FALSE(log.quadrats[0].reference.cap_reached);
  EXPECT_GT(log.quadrats[0].full.passes, 0);
}

}  // namespace
