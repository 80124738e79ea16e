// The solvers behind the seam: both kinds give the same outcome bit for bit,
// a failed outcome ends the run with the report of the failing step, and
// the constraint error measures how far the fit is from its targets.

#include "maxent/solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/fit_problem.h"
#include "support/memory_sink.h"
#include "support/run_stop_capture.h"

namespace {

using maxent::FitOutcome;
using maxent::FitStop;
using maxent::SolverKind;

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A problem for the seam: the table, the abundances its CA takes and the prior.
FitProblem seam_problem(const std::vector<std::vector<float>>& columns, std::vector<float> ra,
                        const std::vector<double>& prior) {
  FitProblem problem = problem_of(columns, prior);
  problem.ra = std::move(ra);
  return problem;
}

struct SeamRun {
  FitOutcome outcome;
  std::vector<double> p;
};

// One fit through a solver made for exactly this problem's size.
SeamRun fit_with(SolverKind kind, const FitProblem& problem, std::int32_t iteration_cap,
                 float tolerance) {
  auto solver = maxent::make_solver({kind, tolerance, iteration_cap, problem.S, problem.n});
  SeamRun run;
  run.p.assign(static_cast<std::size_t>(problem.S), -1.0);
  run.outcome =
      solver->fit(problem.table(), problem.ra,
                  std::span<const double>(problem.prior.data(), problem.ra.size()), run.p);
  return run;
}

struct SeamCase {
  const char* name;
  FitProblem problem;
  std::int32_t iteration_cap;
  float tolerance;
  bool ok;
  FitStop stop;  ///< of itscale, when CA passed
};

std::vector<SeamCase> seam_cases() {
  std::mt19937_64 gen(31);
  std::vector<SeamCase> cases = {
      {"converges", random_problem(gen, 60, 6), cap::kIterationCap, 1e-7f, true, FitStop::none},
      {"capped after 3 passes", random_problem(gen, 37, 4), 3, 1e-7f, true, FitStop::none},
      {"largest size, capped", random_problem(gen, cap::kMaxStates, cap::kMaxTraits), 20, 1e-7f,
       true, FitStop::none},
      // Column 2 is 0 wherever an abundance is not.
      {"CA fails on column 2",
       seam_problem({{1.0f, 2.0f, 3.0f}, {0.0f, 5.0f, 0.0f}}, {0.5f, 0.0f, 0.5f}, {0.3, 0.3, 0.4}),
       100, 1e-6f, false, FitStop::none},
      // CA gives 1, yet the column sums to 0.
      {"itscale3: Csums 0", seam_problem({{1.0f, -1.0f}}, {1.0f, 0.0f}, {0.5, 0.5}), 100, 1e-6f,
       false, FitStop::zero_term},
      // denom = 0.2 - 0.9 < 0 while the target is 2: the logarithm's domain.
      {"logarithm of a negative ratio", seam_problem({{2.0f, -1.0f}}, {1.0f, 0.0f}, {0.1, 0.9}),
       100, 1e-6f, false, FitStop::log_argument},
      // The exponent is 2 ln(1e200), above the exponential's limit.
      {"exponent above the limit", seam_problem({{1.0f}, {1.0f}}, {1.0f}, {1e-200}), 100, 1e-6f,
       false, FitStop::exp_argument},
  };
  return cases;
}

TEST(Solver, BothKindsGiveTheSameOutcomeBitForBit) {
  for (const SeamCase& c : seam_cases()) {
    SCOPED_TRACE(c.name);
    const SeamRun scaling = fit_with(SolverKind::scaling, c.problem, c.iteration_cap, c.tolerance);
    const SeamRun plain =
        fit_with(SolverKind::plain_scaling, c.problem, c.iteration_cap, c.tolerance);
    const FitOutcome& s = scaling.outcome;
    const FitOutcome& p = plain.outcome;
    // The fixture does what its name says.
    ASSERT_EQ(s.ok(), c.ok);
    EXPECT_EQ(s.result.stop, c.stop);

    EXPECT_EQ(p.ok(), s.ok());
    EXPECT_EQ(p.constraints.failed_column, s.constraints.failed_column);
    EXPECT_EQ(p.constraints.column.data(), s.constraints.column.data());
    EXPECT_EQ(p.constraints.column.size(), s.constraints.column.size());
    EXPECT_EQ(p.constraints.ra.data(), s.constraints.ra.data());
    EXPECT_EQ(p.result.stop, s.result.stop);
    EXPECT_EQ(p.passes(), s.passes());
    EXPECT_EQ(p.cap_reached(), s.cap_reached());
    EXPECT_EQ(std::bit_cast<std::uint32_t>(p.result.entropy),
              std::bit_cast<std::uint32_t>(s.result.entropy));
    EXPECT_TRUE(same_bits(p.result.denom, s.result.denom) && p.result.target == s.result.target &&
                same_bits(p.result.csum, s.result.csum));
    EXPECT_TRUE(same_bits(p.result.argument, s.result.argument));
    EXPECT_TRUE(same_bits(p.constraint_error, s.constraint_error))
        << p.constraint_error << " vs " << s.constraint_error;
    for (std::size_t j = 0; j < scaling.p.size(); ++j) {
      ASSERT_TRUE(same_bits(plain.p[j], scaling.p[j])) << "state " << j + 1;
    }
    if (!c.ok) {
      EXPECT_EQ(s.constraint_error, 0.0);
    }
  }
}

TEST(Solver, PassesAndCapFlagFollowTheFit) {
  std::mt19937_64 gen(5);
  const FitProblem problem = random_problem(gen, 25, 3);
  for (SolverKind kind : {SolverKind::scaling, SolverKind::plain_scaling}) {
    SCOPED_TRACE(kind == SolverKind::scaling ? "scaling" : "plain");
    const SeamRun capped = fit_with(kind, problem, 4, 1e-7f);
    ASSERT_TRUE(capped.outcome.ok());
    EXPECT_EQ(capped.outcome.passes(), 4);
    EXPECT_TRUE(capped.outcome.cap_reached());
    const SeamRun converged = fit_with(kind, problem, cap::kIterationCap, 1e-5f);
    ASSERT_TRUE(converged.outcome.ok());
    EXPECT_GT(converged.outcome.passes(), 4);
    EXPECT_LT(converged.outcome.passes(), cap::kIterationCap);
    EXPECT_FALSE(converged.outcome.cap_reached());
  }
}

struct Report {
  std::vector<std::string> lines;
  std::string error_line;
  int status = -1;
};

template <class Action>
Report report_of(Action&& action) {
  MemorySink console;
  const runtime::RunStop stop = stop_of([&] { action(console); });
  return {console.lines, stop.error_line(), stop.status()};
}

TEST(Solver, StopWritesTheReportOfTheFailingStep) {
  struct Expected {
    const char* first_line;  ///< "" when the report is an error line alone
    std::size_t lines;
    const char* error_line;
  };
  // By case name: CA's report (each dump one line), itscale's report,
  // and the error lines of the mathematical functions.
  const std::vector<std::pair<std::string, Expected>> expected = {
      {"CA fails on column 2", {"ERROR in CA:", 6, ""}},
      {"itscale3: Csums 0", {"Error in itscale3", 4, ""}},
      {"logarithm of a negative ratio", {"", 0, "*ERR* LI-01 argument must be greater than zero"}},
      {"exponent above the limit", {"", 0, "*ERR* KO-02 floating-point overflow"}},
  };
  for (SolverKind kind : {SolverKind::scaling, SolverKind::plain_scaling}) {
    for (const SeamCase& c : seam_cases()) {
      if (c.ok) continue;
      SCOPED_TRACE(testing::Message()
                   << (kind == SolverKind::scaling ? "scaling" : "plain") << ": " << c.name);
      const SeamRun run = fit_with(kind, c.problem, c.iteration_cap, c.tolerance);
      const Report got = report_of([&](MemorySink& console) {
        run.outcome.report(console);
        run.outcome.end_run();
      });
      // The same lines as the report of the failing step on its own.
      const Report direct = report_of([&](MemorySink& console) {
        if (!run.outcome.constraints.ok()) {
          maxent::write_report(console, run.outcome.constraints);
          runtime::stop_run(runtime::kExitFailed);
        }
        maxent::write_report(console, run.outcome.result);
        maxent::end_run(run.outcome.result);
      });
      EXPECT_EQ(got.lines, direct.lines);
      EXPECT_EQ(got.error_line, direct.error_line);
      EXPECT_EQ(got.status, runtime::kExitFailed);

      const Expected* e = nullptr;
      for (const auto& [name, value] : expected) {
        if (name == c.name) e = &value;
      }
      ASSERT_NE(e, nullptr);
      ASSERT_EQ(got.lines.size(), e->lines);
      if (e->lines > 0) {
        EXPECT_EQ(got.lines[0], e->first_line);
      }
      EXPECT_EQ(got.error_line, e->error_line);
    }
  }
}

TEST(Solver, ConstraintErrorIsSmallAtConvergenceAndLargeAfterOnePass) {
  std::mt19937_64 gen(8);
  FitProblem community = random_problem(gen, 40, 5);
  // Relative abundances, as a quadrat's are: their constraint values are
  // those of a distribution, which the fit can reach.
  float total = 0.0f;
  for (float a : community.ra) total += a;
  for (float& a : community.ra) a /= total;
  const std::pair<const char*, FitProblem> problems[] = {
      // Values 1 and 3, target 2.5 from an even prior: after one pass the
      // fitted value is 2.06, below the target.
      {"two states", seam_problem({{1.0f, 3.0f}}, {0.25f, 0.75f}, {0.5, 0.5})},
      {"community", community},
  };
  for (SolverKind kind : {SolverKind::scaling, SolverKind::plain_scaling}) {
    for (const auto& [name, problem] : problems) {
      SCOPED_TRACE(testing::Message()
                   << (kind == SolverKind::scaling ? "scaling" : "plain") << ": " << name);
      const SeamRun converged = fit_with(kind, problem, cap::kIterationCap, 1e-8f);
      ASSERT_TRUE(converged.outcome.ok());
      ASSERT_FALSE(converged.outcome.cap_reached());
      EXPECT_DOUBLE_EQ(converged.outcome.constraint_error, constraint_error(problem, converged.p));
      EXPECT_LT(converged.outcome.constraint_error, 1e-4);

      const SeamRun one_pass = fit_with(kind, problem, 1, 1e-8f);
      ASSERT_TRUE(one_pass.outcome.ok());
      EXPECT_DOUBLE_EQ(one_pass.outcome.constraint_error, constraint_error(problem, one_pass.p));
      EXPECT_GT(one_pass.outcome.constraint_error, 1e-2);
    }
  }
}

}  // namespace

namespace {

// The iterative fits take their status from the exact solver's edge test
// and are not changed by it: the same bits as itscale alone. On the edge
// (the present states at a vertex, on an edge of a square, a single state),
// a fit is boundary whether or not it reached its cap; inside, it is
// converged or at the cap.
TEST(Solver, IterativeFitsTellTheEdgeWithoutChangingTheirBits) {
  struct Case {
    const char* name;
    FitProblem problem;
    bool boundary;
  };
  const std::vector<double> four(4, 0.25);
  const Case cases[] = {
      {"a vertex of a segment", seam_problem({{1.0f, 2.0f, 3.0f}}, {1.0f, 0.0f, 0.0f}, {1, 1, 1}),
       true},
      {"inside a segment", seam_problem({{1.0f, 2.0f, 3.0f}}, {0.5f, 0.0f, 0.5f}, {1, 1, 1}),
       false},
      {"an edge of a square",
       seam_problem({{0.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 2.0f, 2.0f}}, {0.5f, 0.5f, 0.0f, 0.0f},
                    four),
       true},
      {"inside a square",
       seam_problem({{0.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 2.0f, 2.0f}}, {0.5f, 0.0f, 0.0f, 0.5f},
                    four),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::int32_t cap : {50, 100000}) {
      const SeamRun run = fit_with(SolverKind::scaling, c.problem, cap, 1e-9f);
      ASSERT_TRUE(run.outcome.ok());
      EXPECT_EQ(run.outcome.boundary, c.boundary) << "cap " << cap;
      EXPECT_EQ(run.outcome.status(), c.boundary                  ? maxent::FitStatus::boundary
                                      : run.outcome.cap_reached() ? maxent::FitStatus::pass_cap
                                                                  : maxent::FitStatus::converged);
      maxent::ItscaleWorkspace workspace(c.problem.S, c.problem.n);
      std::vector<float> targets(static_cast<std::size_t>(c.problem.n));
      maxent::CA(c.problem.table(), c.problem.S, c.problem.n, c.problem.ra, targets);
      std::vector<double> alone(static_cast<std::size_t>(c.problem.S));
      maxent::itscale(workspace, c.problem.table(), c.problem.S, c.problem.n, targets,
                      std::span<const double>(c.problem.prior.data(), alone.size()), alone, cap,
                      1e-9f);
      for (std::size_t j = 0; j < alone.size(); ++j) {
        EXPECT_TRUE(same_bits(run.p[j], alone[j])) << "state " << j + 1;
      }
    }
  }
}

}  // namespace
