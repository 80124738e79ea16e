/*
 * Runs small maximum-entropy fits, most with results known by hand, through each scaling form and
 * checks passes, probabilities, entropy and stops. A case goes from make_problem into run_fit,
 * whose FitRun holds the result, the final p and, for every completed pass, its probabilities and
 * largest change. The fits expected to stop check which values the stop carries and which p is
 * left. The last test bypasses the fit: it builds results by hand and checks the text that
 * write_report and end_run make of them.
 */
#include "maxent/itscale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "detmath/exp_log.h"
#include "support/fit_problem.h"
#include "support/memory_sink.h"
#include "support/run_stop_capture.h"

namespace {

using maxent::FitStop;

// Every behaviour holds for the plain form and for each kernel this
// processor runs.
std::vector<FitForm> forms() {
  std::vector<FitForm> all = {FitForm::reference, FitForm::baseline};
  // The avx2 form joins only where the processor supports it, so elsewhere the tests still pass,
  // having covered two forms.
  if (maxent::kernel_supported(maxent::Kernel::avx2)) all.push_back(FitForm::avx2);
  return all;
}

const char* name(FitForm form) {
  switch (form) {
    case FitForm::reference:
      return "reference";
    case FitForm::baseline:
      return "baseline";
    case FitForm::avx2:
      return "avx2";
  }
  return "";
}

FitProblem make_problem(const std::vector<std::vector<float>>& columns,
                        const std::vector<float>& targets, const std::vector<double>& prior) {
  FitProblem problem = problem_of(columns, prior);
  // The copy writes into storage that problem_of has already sized, so there must be no more
  // targets than that; an empty list copies nothing.
  std::copy(targets.begin(), targets.end(), problem.targets.begin());
  return problem;
}

// Two states with values 1 and 3, an even prior and the target 2.5.
FitProblem worked_example() { return make_problem({{1.0f, 3.0f}}, {2.5f}, {0.5, 0.5}); }

// Pass 1: the prior's mean is 2, so the ratio is 2.5 / 2 = 1.25. With the column sum 4 the states
// are scaled by 1.25^(1/4) and 1.25^(3/4), so p2 / p1 = sqrt(1.25) = 1.118034 and p1 = 1 /
// 2.118034 = 0.472136. Pass 2 starts from the mean 2.055728 and multiplies p2 / p1 by sqrt(2.5 /
// 2.055728), giving 1.232941.
TEST(Itscale, WorkedExamplePassByPass) {
  for (FitForm form : forms()) {
    SCOPED_TRACE(name(form));
    // Tolerance 0 cannot be met, so exactly the two passes allowed by the cap are run.
    FitRun run = run_fit(form, worked_example(), 2, 0.0f);
    ASSERT_EQ(run.pass_changes.size(), 2u);
    EXPECT_NEAR(run.pass_p[0], 0.472136, 1e-6);
    EXPECT_NEAR(run.pass_p[1], 0.527864, 1e-6);
    EXPECT_NEAR(run.pass_changes[0], 0.027864, 1e-6);
    // pass_p holds the passes end to end, two states each, so pass 2 starts at index 2.
    EXPECT_NEAR(run.pass_p[2], 0.447840, 1e-6);
    EXPECT_NEAR(run.pass_p[3], 0.552160, 1e-6);
    EXPECT_NEAR(run.pass_changes[1], 0.024296, 1e-6);
    // The change is a single-precision value.
    EXPECT_EQ(run.pass_changes[1], static_cast<double>(static_cast<float>(run.pass_changes[1])));
    EXPECT_EQ(run.result.cap_flag, 1);
    EXPECT_EQ(run.result.passes, 2);
  }
}

TEST(Itscale, WorkedExampleConvergesToTarget) {
  for (FitForm form : forms()) {
    SCOPED_TRACE(name(form));
    FitRun run = run_fit(form, worked_example(), cap::kIterationCap, 1e-7f);
    ASSERT_TRUE(run.result.ok());
    EXPECT_EQ(run.result.cap_flag, 0);
    // Convergence is linear: near the solution each pass keeps about 92.5% of the remaining error,
    // so getting the change below 1e-7 takes well over a hundred passes.
    EXPECT_GT(run.result.passes, 100);
    // The error left is larger than the last change, by a factor of about 12 at this rate, hence
    // 1e-5 here against a tolerance of 1e-7.
    EXPECT_NEAR(run.p[0], 0.25, 1e-5);
    EXPECT_NEAR(run.p[1], 0.75, 1e-5);
    // The last pass is the first whose change fell below the tolerance.
    EXPECT_LT(run.pass_changes.back(), 1e-7);
    // The tolerance is single precision, so it is widened rather than written as 1e-7, which is a
    // slightly different double.
    EXPECT_GE(run.pass_changes[run.pass_changes.size() - 2], static_cast<double>(1e-7f));
    EXPECT_NEAR(run.result.entropy, -(0.25 * std::log(0.25) + 0.75 * std::log(0.75)), 1e-5);
  }
}

// With no columns every weight is 1 and a pass merely divides by the sum. The prior (0.4, 0.4,
// 1.2) becomes (0.2, 0.2, 0.6); the change is the largest single difference, 0.6, not the sum of
// them. The second pass changes nothing, and 0 is below the tolerance, so the fit ends after 2
// passes.
TEST(Itscale, PassesWithoutConstraints) {
  struct Case {
    const char* name;
    std::vector<double> prior;
    float tolerance;
    std::int32_t cap;
    std::int32_t passes;
    std::int32_t cap_flag;
    // Compared exactly, so it must be the single-precision value widened: 0.6f, not 0.6.
    double first_change;
  };
  const Case cases[] = {
      // The first pass renormalises the prior, and its change shows that.
      {"prior summing to 2", {0.4, 0.4, 1.2}, 1e-6f, 100, 2, 0, 0.6f},
      {"normalised prior converges at once", {0.25, 0.25, 0.5}, 1e-30f, 100, 1, 0, 0.0},
      {"tolerance 0 never converges", {0.25, 0.25, 0.5}, 0.0f, 7, 7, 1, 0.0},
      {"negative tolerance never converges", {0.25, 0.25, 0.5}, -1.0f, 3, 3, 1, 0.0},
      // A change equal to the tolerance does not end the loop...
      {"change equal to tolerance", {0.75, 0.75}, 0.25f, 100, 2, 0, 0.25},
      // ...one just below it does.
      {"change just below tolerance", {0.75, 0.75}, std::nextafter(0.25f, 1.0f), 100, 1, 0, 0.25},
  };
  for (FitForm form : forms()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << name(form) << ": " << c.name);
      FitRun run = run_fit(form, make_problem({}, {}, c.prior), c.cap, c.tolerance);
      ASSERT_TRUE(run.result.ok());
      EXPECT_EQ(run.result.passes, c.passes);
      EXPECT_EQ(run.result.cap_flag, c.cap_flag);
      ASSERT_FALSE(run.pass_changes.empty());
      EXPECT_EQ(run.pass_changes[0], c.first_change);
      double sum = 0.0;
      for (std::size_t j = 0; j < c.prior.size(); ++j) sum += c.prior[j];
      // Exact equality: the passes after the first must leave the normalised values as they are,
      // bit for bit.
      for (std::size_t j = 0; j < c.prior.size(); ++j) EXPECT_EQ(run.p[j], c.prior[j] / sum) << j;
    }
  }
}

// Without a pass nothing normalises the prior, so p keeps its sum of 2. The entropy is taken from
// those raw values: -(0.5 ln 0.5 + 1.5 ln 1.5) = -0.2616, negative because the prior is not a
// distribution. A negative cap acts like 0.
TEST(Itscale, CapOfZeroReturnsThePriorAndItsEntropy) {
  for (FitForm form : forms()) {
    for (std::int32_t cap : {0, -5}) {
      SCOPED_TRACE(testing::Message() << name(form) << " cap " << cap);
      FitRun run = run_fit(form, make_problem({{1.0f, 3.0f}}, {2.5f}, {0.5, 1.5}), cap, 1e-6f);
      ASSERT_TRUE(run.result.ok());
      EXPECT_EQ(run.result.passes, 0);
      EXPECT_EQ(run.result.cap_flag, 1);
      EXPECT_TRUE(run.pass_changes.empty());
      EXPECT_EQ(run.p, (std::vector<double>{0.5, 1.5}));
      // Single-precision running sum, rounded after each term, then negated.
      float sum = static_cast<float>(0.5 * std::log(0.5));
      sum = static_cast<float>(static_cast<double>(sum) + 1.5 * std::log(1.5));
      EXPECT_FLOAT_EQ(run.result.entropy, -sum);
    }
  }
}

// A pass multiplies each probability by its weight, so 0 stays 0. The other two states are left to
// solve 1 p1 + 3 p3 = 2.5, which gives 0.25 and 0.75.
TEST(Itscale, StateWithPriorZeroStaysZeroAndLeavesEntropy) {
  for (FitForm form : forms()) {
    SCOPED_TRACE(name(form));
    FitRun run = run_fit(form, make_problem({{1.0f, 2.0f, 3.0f}}, {2.5f}, {0.5, 0.0, 0.5}),
                         cap::kIterationCap, 1e-7f);
    ASSERT_TRUE(run.result.ok());
    const std::size_t passes = run.pass_changes.size();
    for (std::size_t k = 0; k < passes; ++k)
      ASSERT_EQ(run.pass_p[3 * k + 1], 0.0) << "pass " << k + 1;
    // Were the state counted, 0 * ln 0 would make the entropy NaN.
    EXPECT_TRUE(std::isfinite(run.result.entropy));
    EXPECT_NEAR(run.p[0], 0.25, 1e-5);
    EXPECT_NEAR(run.result.entropy, -(0.25 * std::log(0.25) + 0.75 * std::log(0.75)), 1e-5);
  }
}

TEST(Itscale, ExponentAtOrBelowNegativeLimitGivesWeightZero) {
  // State 1 has c = 1 in two identical columns and a huge prior, so each
  // step is ln(1e-200) and its exponent 2 ln(1e-200) = -921; state 2 has c = 0.
  for (FitForm form : forms()) {
    SCOPED_TRACE(name(form));
    // The cap is 1 because a second pass would start from p = (0, 1), where both columns have the
    // mean 0, and stop.
    FitRun run = run_fit(
        form, make_problem({{1.0f, 0.0f}, {1.0f, 0.0f}}, {1.0f, 1.0f}, {1e200, 1.0}), 1, 1e-6f);
    ASSERT_TRUE(run.result.ok());
    EXPECT_EQ(run.p[0], 0.0);
    // The zero must be positive; comparing with 0.0 alone would accept -0.0 as well.
    EXPECT_FALSE(std::signbit(run.p[0]));
    EXPECT_EQ(run.p[1], 1.0);
  }
}

// A zero or NaN term is caught before the division. Otherwise the ratio target / denom goes to the
// logarithm: -1 / 1 is negative, and 1e10 * 1e308 overflows so that 1 / infinity is 0. With two
// equal columns a single state's exponent is 2 ln(1 / prior): -921 for 1e200, which leaves a total
// of 0, and +921 for 1e-200, which is too large for exp.
TEST(Itscale, StopsAreReturnedWithTheirValues) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    FitProblem problem;
    FitStop stop;
    std::int32_t passes;
  };
  FitProblem no_states = make_problem({}, {}, {});
  const Case cases[] = {
      {"ngroups 0", no_states, FitStop::no_states, 0},
      {"column of zeros: Csums 0",
       make_problem({{1.0f, 1.0f}, {0.0f, 0.0f}}, {1.0f, 1.0f}, {0.5, 0.5}), FitStop::zero_term, 1},
      {"target 0", make_problem({{1.0f, 1.0f}}, {0.0f}, {0.5, 0.5}), FitStop::zero_term, 1},
      {"prior 0 wherever the column is not", make_problem({{1.0f, 0.0f}}, {1.0f}, {0.0, 1.0}),
       FitStop::zero_term, 1},
      {"NaN prior makes denom NaN", make_problem({{1.0f, 1.0f}}, {1.0f}, {kNaN, 1.0}),
       FitStop::zero_term, 1},
      {"every weight underflows", make_problem({{1.0f}, {1.0f}}, {1.0f, 1.0f}, {1e200}),
       FitStop::zero_total, 1},
      {"negative target", make_problem({{1.0f, 1.0f}}, {-1.0f}, {0.5, 0.5}), FitStop::log_argument,
       1},
      {"infinite denom", make_problem({{1e10f, 1.0f}}, {1.0f}, {1e308, 0.5}), FitStop::log_argument,
       1},
      {"exponent above the limit", make_problem({{1.0f}, {1.0f}}, {1.0f, 1.0f}, {1e-200}),
       FitStop::exp_argument, 1},
  };
  for (FitForm form : forms()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << name(form) << ": " << c.name);
      FitRun run = run_fit(form, c.problem, 100, 1e-6f);
      EXPECT_EQ(run.result.stop, c.stop);
      // The failing pass counts as a pass, but leaves no entry in pass_changes.
      EXPECT_EQ(run.result.passes, c.passes);
      EXPECT_TRUE(run.pass_changes.empty());
    }
  }
}

TEST(Itscale, StopValuesAreThoseOfTheFirstFailingConstraint) {
  // Constraint 1 is fine; 2 has Csums 0 and 3 has target 0: 2 is reported.
  FitProblem problem =
      make_problem({{1.0f, 3.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}}, {2.5f, 1.0f, 0.0f}, {0.5, 0.5});
  for (FitForm form : forms()) {
    SCOPED_TRACE(name(form));
    FitRun run = run_fit(form, problem, 100, 1e-6f);
    ASSERT_EQ(run.result.stop, FitStop::zero_term);
    // Column 2 is all zeros, so its mean under any p is 0; constraint 3 would have given denom 1
    // and target 0 instead.
    EXPECT_EQ(run.result.denom, 0.0);
    EXPECT_EQ(run.result.target, 1.0f);
    EXPECT_EQ(run.result.csum, 0.0);
  }
  // A later pass can fail too: the probabilities of the last pass stay.
  FitProblem late = make_problem({{1.0f, 0.0f}, {1.0f, 0.0f}}, {1.0f, 1.0f}, {1e200, 1.0});
  for (FitForm form : forms()) {
    SCOPED_TRACE(name(form));
    FitRun run = run_fit(form, late, 100, 1e-6f);
    ASSERT_EQ(run.result.stop, FitStop::zero_term);
    // Pass 1 drives state 1 to 0 and gives (0, 1). In pass 2 denom is 1 * 0 + 0 * 1 = 0, so the
    // fit stops there and p is still the result of pass 1.
    EXPECT_EQ(run.result.passes, 2);
    EXPECT_EQ(run.result.denom, 0.0);
    EXPECT_EQ(run.p, (std::vector<double>{0.0, 1.0}));
  }
}

TEST(Itscale, MathStopValues) {
  for (FitForm form : forms()) {
    SCOPED_TRACE(name(form));
    FitRun negative = run_fit(form, make_problem({{1.0f, 1.0f}}, {-1.0f}, {0.5, 0.5}), 10, 1e-6f);
    EXPECT_EQ(negative.result.argument, -1.0);
    FitRun zero = run_fit(form, make_problem({{1e10f, 1.0f}}, {1.0f}, {1e308, 0.5}), 10, 1e-6f);
    EXPECT_EQ(zero.result.argument, 0.0);
    FitRun over = run_fit(form, make_problem({{1.0f}, {1.0f}}, {1.0f, 1.0f}, {1e-200}), 10, 1e-6f);
    // Uses detmath's logarithm, not std::log, because the comparison is exact and a last-bit
    // difference would fail it. The two equal columns add the same step twice.
    const double step = detmath::log(1e200);
    EXPECT_EQ(over.result.argument, step + step);
  }
}

struct Report {
  std::vector<std::string> lines;
  std::string error_line;
};

// Both calls share one lambda because end_run ends in a stop, which stop_of hands back; the report
// has to be written before it. Every result passed in must end with the failure status.
Report report_of(const maxent::ItscaleResult& result) {
  MemorySink console;
  const runtime::RunStop stop = stop_of([&] {
    maxent::write_report(console, result);
    maxent::end_run(result);
  });
  EXPECT_EQ(stop.status(), runtime::kExitFailed);
  return {console.lines, stop.error_line()};
}

TEST(Itscale, ReportsAreWrittenExactly) {
  struct Case {
    const char* name;
    maxent::ItscaleResult result;
    std::vector<std::string> lines;
    std::string error_line;
  };
  maxent::ItscaleResult no_states{.stop = FitStop::no_states};
  maxent::ItscaleResult zero_term{
      .stop = FitStop::zero_term, .denom = 0.05, .target = 0.25f, .csum = 0.0};
  maxent::ItscaleResult zero_total{.stop = FitStop::zero_total};
  maxent::ItscaleResult log_negative{.stop = FitStop::log_argument, .argument = -2.0};
  maxent::ItscaleResult log_zero{.stop = FitStop::log_argument, .argument = 0.0};
  maxent::ItscaleResult overflow{.stop = FitStop::exp_argument, .argument = 921.0};
  // A stop is explained in one place only: by console lines with an empty error line, or by an
  // error line with nothing on the console. For a log stop the sign of the argument picks the
  // message, LI-01 below zero and LI-04 at zero. denom and Csums are printed with 16 decimals, the
  // single-precision const with 7.
  const Case cases[] = {
      {"ngroups=0", no_states, {"Error in itscale", "ngroups=0"}, ""},
      {"itscale3",
       zero_term,
       {"Error in itscale3", "denom(i)=       0.0500000000000000", "const(i)=       0.2500000",
        "Csums(i)=       0.0000000000000000"},
       ""},
      {"total = 0", zero_total, {"Error in itscale", "total = 0"}, ""},
      {"log of a negative ratio",
       log_negative,
       {},
       "*ERR* LI-01 argument must be greater than zero"},
      {"log of 0", log_zero, {}, "*ERR* LI-04 argument(s) must not be zero"},
      {"exponent overflow", overflow, {}, "*ERR* KO-02 floating-point overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Report report = report_of(c.result);
    EXPECT_EQ(report.lines, c.lines);
    EXPECT_EQ(report.error_line, c.error_line);
  }
}

}  // namespace
