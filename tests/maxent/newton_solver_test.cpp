// The exact solver: Newton's method on the dual reaches the closed-form
// maximum-entropy solutions and the converged iterative fits, handles
// collinear columns and constraint values on or beyond the boundary of what
// the states reach without a NaN or a vanishing probability, and ends every
// fit converged to 1e-12 or flagged.

#include "maxent/newton_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "support/fit_problem.h"

namespace {

using maxent::FitOutcome;
using maxent::FitStop;
using maxent::NewtonEnd;
using maxent::SolverKind;

struct ExactRun {
  FitOutcome outcome;
  std::vector<double> p;
  maxent::NewtonTrace trace;
};

// A problem of the given columns, abundances (CA gives its targets) and prior.
FitProblem problem_with(const std::vector<std::vector<float>>& columns, std::vector<float> ra,
                        const std::vector<double>& prior) {
  FitProblem problem = problem_of(columns, prior);
  problem.ra = std::move(ra);
  return problem;
}

ExactRun fit_exact(maxent::NewtonSolver& solver, const FitProblem& problem) {
  ExactRun run;
  run.p.assign(static_cast<std::size_t>(problem.S), -1.0);
  run.outcome = solver.fit(problem.table(), problem.ra,
                           std::span<const double>(problem.prior.data(), problem.ra.size()), run.p);
  run.trace = solver.trace();
  return run;
}

ExactRun fit_exact(const FitProblem& problem) {
  maxent::NewtonSolver solver({SolverKind::exact, 0.0f, 0, problem.S, problem.n});
  return fit_exact(solver, problem);
}

// The constraint error from its definition: CA's single-precision running
// sums for the targets, the fitted values in double precision.
double constraint_error(const FitProblem& problem, const std::vector<double>& p) {
  double largest = 0.0;
  for (std::int32_t i = 0; i < problem.n; ++i) {
    float target = 0.0f;
    double fitted = 0.0;
    for (std::int32_t j = 0; j < problem.S; ++j) {
      const float c = problem.table()(j, i);
      target = static_cast<float>(static_cast<double>(target) +
                                  static_cast<double>(c) * problem.ra[static_cast<std::size_t>(j)]);
      fitted += p[static_cast<std::size_t>(j)] * c;
    }
    largest = std::max(largest, std::fabs(fitted - target) / std::fabs(target));
  }
  return largest;
}

// What every ok exact fit gives: finite probabilities summing to 1, 0 off
// the prior's support and at least 1e-300 on it; the constraint error as
// defined; converged within 1e-12 or flagged; the entropy of p.
void expect_sound(const FitProblem& problem, const ExactRun& run) {
  ASSERT_TRUE(run.outcome.ok());
  double total = 0.0;
  float entropy = 0.0f;
  for (std::size_t j = 0; j < run.p.size(); ++j) {
    const double p = run.p[j];
    ASSERT_TRUE(std::isfinite(p)) << "state " << j + 1;
    if (problem.prior[j] > 0.0) {
      EXPECT_GE(p, 1e-300) << "state " << j + 1;
    } else {
      EXPECT_EQ(p, 0.0) << "state " << j + 1;
    }
    total += p;
    if (p > 0.0) entropy = static_cast<float>(entropy + p * std::log(p));
  }
  EXPECT_NEAR(total, 1.0, 1e-14);
  EXPECT_NEAR(run.outcome.result.entropy, -entropy, 1e-6);
  EXPECT_EQ(run.outcome.result.stop, FitStop::none);
  EXPECT_EQ(run.outcome.passes(), run.trace.iterations);
  EXPECT_EQ(run.outcome.constraint_error, constraint_error(problem, run.p));
  EXPECT_EQ(run.outcome.cap_reached(), run.trace.end != NewtonEnd::converged);
  if (!run.outcome.cap_reached()) {
    EXPECT_LT(run.outcome.constraint_error, maxent::exact::kTolerance);
  }
}

TEST(NewtonSolver, ReachesClosedFormSolutions) {
  // Values 0, 1, 2 under an even prior: p is proportional to (1, x, x^2) with
  // (x + 2x^2) / (1 + x + x^2) = m, the mean, solved here from the target
  // CA gives (10/7 up to its rounding, so x is close to 2).
  const std::vector<float> ra3 = {0.0f, 4.0f / 7.0f, 3.0f / 7.0f};
  float m3 = 0.0f;
  for (std::size_t j = 0; j < 3; ++j) {
    m3 = static_cast<float>(static_cast<double>(m3) + static_cast<double>(j) * ra3[j]);
  }
  const double m = m3;
  const double x =
      (-(1.0 - m) + std::sqrt((1.0 - m) * (1.0 - m) + 4.0 * m * (2.0 - m))) / (2.0 * (2.0 - m));
  const double z = 1.0 + x + x * x;
  struct Case {
    const char* name;
    FitProblem problem;
    std::vector<double> p;
    std::int32_t most_iterations;
  };
  const Case cases[] = {
      // Two states and one constraint: the constraint alone fixes p,
      // whatever the prior: 1 p1 + 3 p2 = 2.5.
      {"two states, even prior (the scaling tests' worked example)",
       problem_with({{1.0f, 3.0f}}, {0.25f, 0.75f}, {0.5, 0.5}),
       {0.25, 0.75},
       10},
      {"two states, uneven prior",
       problem_with({{1.0f, 3.0f}}, {0.25f, 0.75f}, {0.9, 0.1}),
       {0.25, 0.75},
       10},
      // The target is already the prior's mean: no step at all.
      {"prior already fits",
       problem_with({{1.0f, 2.0f, 3.0f}}, {0.0f, 1.0f, 0.0f}, {1, 1, 1}),
       {1.0 / 3, 1.0 / 3, 1.0 / 3},
       0},
      // Symmetric states share their probability: value 1 twice, value 3
      // twice, mean 2.5.
      {"symmetric states",
       problem_with({{1.0f, 3.0f, 1.0f, 3.0f}}, {0.25f, 0.75f, 0.0f, 0.0f}, {1, 1, 1, 1}),
       {0.125, 0.375, 0.125, 0.375},
       10},
      {"three states, exponential family",
       problem_with({{0.0f, 1.0f, 2.0f}}, ra3, {1, 1, 1}),
       {1.0 / z, x / z, x * x / z},
       10},
      // A state of prior 0 stays 0; the others solve 1 p1 + 3 p3 = 2.5.
      {"state of prior 0",
       problem_with({{1.0f, 2.0f, 3.0f}}, {0.25f, 0.0f, 0.75f}, {0.5, 0, 0.5}),
       {0.25, 0.0, 0.75},
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExactRun run = fit_exact(c.problem);
    expect_sound(c.problem, run);
    EXPECT_FALSE(run.outcome.cap_reached());
    EXPECT_LE(run.trace.iterations, c.most_iterations);
    for (std::size_t j = 0; j < c.p.size(); ++j) EXPECT_NEAR(run.p[j], c.p[j], 1e-12) << j + 1;
  }
}

// A random problem that the iterative fit can reach: positive prior on every
// state, abundances made relative, traits spread like scaled ones.
FitProblem reachable_problem(std::mt19937_64& gen, std::int32_t S, std::int32_t n) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::vector<float>> columns(static_cast<std::size_t>(n));
  for (auto& column : columns) {
    const double spread = 0.5 + 3.0 * unit(gen);
    for (std::int32_t j = 0; j < S; ++j) {
      column.push_back(unit(gen) < 0.1 ? 0.0f : static_cast<float>(spread * unit(gen)));
    }
    column[0] += 0.5f;  // CA finds every column positive
  }
  std::vector<double> prior;
  for (std::int32_t j = 0; j < S; ++j) prior.push_back(0.1 + unit(gen));
  std::vector<float> ra;
  float total = 0.0f;
  for (std::int32_t j = 0; j < S; ++j) {
    ra.push_back(static_cast<float>(unit(gen) < 0.3 && j > 0 ? 0.0 : unit(gen)));
    total += ra.back();
  }
  for (float& a : ra) a /= total;
  return problem_with(columns, ra, prior);
}

TEST(NewtonSolver, AgreesWithTheIterativeFitConvergedTightly) {
  std::mt19937_64 gen(2024);
  std::int32_t compared = 0;
  double worst = 0.0;
  for (std::int32_t k = 0; k < 60; ++k) {
    const auto S = static_cast<std::int32_t>(2 + gen() % 19);
    const auto n = static_cast<std::int32_t>(1 + gen() % 3);
    const FitProblem problem = reachable_problem(gen, S, n);
    SCOPED_TRACE(testing::Message() << "problem " << k << ": " << S << " states, " << n);
    auto plain = maxent::make_solver({SolverKind::plain_scaling, 1e-13f, 2'000'000, S, n});
    std::vector<double> iterative(static_cast<std::size_t>(S));
    const FitOutcome reference = plain->fit(
        problem.table(), problem.ra,
        std::span<const double>(problem.prior.data(), static_cast<std::size_t>(S)), iterative);
    ASSERT_TRUE(reference.ok());
    const ExactRun run = fit_exact(problem);
    expect_sound(problem, run);
    if (reference.cap_reached() || reference.constraint_error > 1e-9) continue;
    ++compared;
    EXPECT_FALSE(run.outcome.cap_reached());
    EXPECT_LE(run.trace.iterations, 20);
    for (std::size_t j = 0; j < iterative.size(); ++j) {
      EXPECT_NEAR(run.p[j], iterative[j], 1e-9) << "state " << j + 1;
      worst = std::max(worst, std::fabs(run.p[j] - iterative[j]));
    }
  }
  // Most of the problems were compared, not skipped.
  EXPECT_GE(compared, 45);
  RecordProperty("compared", compared);
  RecordProperty("largest_difference", (testing::Message() << worst).GetString());
}

TEST(NewtonSolver, RepeatedColumnsGiveTheFitOfTheColumnsOnce) {
  std::mt19937_64 gen(77);
  for (std::int32_t k = 0; k < 20; ++k) {
    const auto S = static_cast<std::int32_t>(3 + gen() % 18);
    const FitProblem once = reachable_problem(gen, S, 2);
    std::vector<std::vector<float>> columns(2);
    for (std::int32_t i = 0; i < 2; ++i) {
      for (std::int32_t j = 0; j < S; ++j)
        columns[static_cast<std::size_t>(i)].push_back(once.table()(j, i));
    }
    // A trait in both sets: every column twice, in the model's order.
    const std::vector<std::vector<float>> twice = {columns[0], columns[1], columns[0], columns[1]};
    // The repeat next to its column, before the other one.
    const std::vector<std::vector<float>> adjacent = {columns[0], columns[0], columns[1]};
    // A column that is another one doubled.
    std::vector<std::vector<float>> scaled = {columns[0], columns[1], columns[0]};
    for (float& v : scaled[2]) v *= 2.0f;
    const std::vector<double> prior(once.prior.begin(), once.prior.begin() + S);
    const ExactRun reference = fit_exact(once);
    ASSERT_FALSE(reference.outcome.cap_reached());
    for (const auto& set : {twice, adjacent, scaled}) {
      SCOPED_TRACE(testing::Message() << "problem " << k << ", " << set.size() << " columns");
      const FitProblem problem = problem_with(set, once.ra, prior);
      const ExactRun run = fit_exact(problem);
      expect_sound(problem, run);
      EXPECT_FALSE(run.outcome.cap_reached());
      EXPECT_EQ(run.trace.rank, 2);
      for (std::size_t j = 0; j < run.p.size(); ++j) {
        EXPECT_NEAR(run.p[j], reference.p[j], 1e-12) << "state " << j + 1;
      }
    }
  }
}

TEST(NewtonSolver, BoundaryConstraintValuesNeitherFailNorVanish) {
  // The abundances lie on the two states with the smallest value of the
  // first trait, so no finite multipliers reach its constraint value; a
  // second column varies freely. On random traits, with the abundances
  // summing to 1 (on the boundary: the fit converges as the other states
  // fade out geometrically) or to 0.999 (beyond it: flagged).
  std::mt19937_64 gen(404);
  for (std::int32_t k = 0; k < 40; ++k) {
    const auto S = static_cast<std::int32_t>(4 + gen() % 17);
    const FitProblem random = reachable_problem(gen, S, 2);
    std::vector<std::vector<float>> columns(2);
    for (std::int32_t i = 0; i < 2; ++i) {
      for (std::int32_t j = 0; j < S; ++j) {
        columns[static_cast<std::size_t>(i)].push_back(random.table()(j, i));
      }
    }
    for (std::int32_t j = 0; j < S; ++j) {
      columns[0][static_cast<std::size_t>(j)] += 0.5f;
    }
    columns[0][1] = columns[0][3] = 0.25f;
    columns[1][1] += 0.5f;
    const bool beyond = k % 2 == 1;
    const float total = beyond ? 0.999f : 1.0f;
    std::vector<float> ra(static_cast<std::size_t>(S), 0.0f);
    ra[1] = 0.4f * total;
    ra[3] = 0.6f * total;
    const FitProblem problem = problem_with(
        columns, ra, std::vector<double>(random.prior.begin(), random.prior.begin() + S));
    SCOPED_TRACE(testing::Message() << "problem " << k << ": " << S << " states");
    const ExactRun run = fit_exact(problem);
    expect_sound(problem, run);
    EXPECT_EQ(run.outcome.cap_reached(), beyond);
    // The other states keep almost nothing.
    EXPECT_LT(1.0 - (run.p[1] + run.p[3]), 1e-11);
  }
}

TEST(NewtonSolver, DegenerateProblemsEndFlaggedOrConverged) {
  struct Case {
    const char* name;
    FitProblem problem;
    bool converges;
  };
  const Case cases[] = {
      // The constraint value is the larger value: on the boundary, and
      // the cases that stop the scaling solvers.
      {"values 1 and -1, target the larger",
       problem_with({{1.0f, -1.0f}}, {1.0f, 0.0f}, {0.5, 0.5}), true},
      {"values 2 and -1, target the larger",
       problem_with({{2.0f, -1.0f}}, {1.0f, 0.0f}, {0.1, 0.9}), true},
      {"one state, two equal columns", problem_with({{1.0f}, {1.0f}}, {1.0f}, {1e-200}), true},
      // Two identical columns whose target is their value on state 1 only.
      {"repeated column on the boundary",
       problem_with({{1.0f, 0.0f}, {1.0f, 0.0f}}, {1.0f, 0.0f}, {1e200, 1.0}), true},
      // The prior misses the mean 2 by 2e-10: one short step, its fall of the
      // dual about 1e-19.
      {"prior nearly fits",
       problem_with({{1.0f, 2.0f, 3.0f}}, {0.0f, 1.0f, 0.0f}, {1, 1, 1 + 6e-10}), true},
      // Inside, near a vertex: the first steps overshoot, and the floor
      // holds them back, twice, on the way to an optimum of finite
      // multipliers.
      {"inside, near a vertex",
       problem_with(
           {{2.5f, 1.25f, 7.5f, 3.5f, 1.0f}, {5.25f, 1.5f, 0.25f, 0.5f, 7.5f}},
           {7.16662726e-07f, 5.73929029e-11f, 2.94773497e-23f, 2.71309285e-16f, 0.999999285f},
           {1, 1, 1, 1, 1}),
       true},
      // Below the smallest value or above the largest: the multiplier runs
      // off to infinity while the floor holds the probabilities.
      {"value below the smallest", problem_with({{1.0f, 2.0f}}, {0.9f, 0.0f}, {0.5, 0.5}), false},
      {"value above the largest", problem_with({{1.0f, 2.0f, 1.5f}}, {0.0f, 1.1f, 0.0f}, {1, 1, 1}),
       false},
      // A column constant on the support with another constraint value:
      // beyond reach in every direction.
      {"constant column, value beyond it",
       problem_with({{1.0f, 1.0f, 1.0f}, {1.0f, 2.0f, 4.0f}}, {0.3f, 0.3f, 0.3f}, {1, 1, 1}),
       false},
      {"constant column, value reached",
       problem_with({{1.0f, 1.0f, 1.0f}, {1.0f, 2.0f, 4.0f}}, {0.25f, 0.5f, 0.25f}, {1, 1, 1}),
       true},
      {"constant column, value reached, uneven prior",
       problem_with({{1.0f, 2.0f, 4.0f, 3.0f, 0.5f}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
                    {0.25f, 0.5f, 0.125f, 0.0625f, 0.0625f}, {0.3, 0.1, 0.7, 0.11, 0.13}),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExactRun run = fit_exact(c.problem);
    expect_sound(c.problem, run);
    EXPECT_EQ(run.outcome.cap_reached(), !c.converges);
  }
}

TEST(NewtonSolver, FloorHoldsTheProbabilitiesBeyondTheBoundary) {
  // The fixtures' random problems take abundances that need not sum to 1,
  // here halved: most constraint values lie beyond what the states reach.
  std::mt19937_64 gen(12);
  std::int32_t at_floor = 0;
  for (std::int32_t k = 0; k < 200; ++k) {
    FitProblem problem = random_problem(gen, static_cast<std::int32_t>(2 + gen() % 40),
                                        static_cast<std::int32_t>(1 + gen() % 6));
    for (float& a : problem.ra) a *= 0.5f;
    SCOPED_TRACE(testing::Message() << "problem " << k << ": " << problem.S << " x " << problem.n);
    const ExactRun run = fit_exact(problem);
    expect_sound(problem, run);
    if (run.trace.end == NewtonEnd::floor) ++at_floor;
  }
  EXPECT_GE(at_floor, 50);
}

TEST(NewtonSolver, StopsAsTheScalingSolverDoesBeforeTheFit) {
  // CA's failure, as the scaling solver reports it.
  const FitProblem ca_fails =
      problem_with({{1.0f, 2.0f, 3.0f}, {0.0f, 5.0f, 0.0f}}, {0.5f, 0.0f, 0.5f}, {0.3, 0.3, 0.4});
  const ExactRun run = fit_exact(ca_fails);
  auto scaling = maxent::make_solver({SolverKind::scaling, 1e-6f, 100, 3, 2});
  std::vector<double> p(3);
  const FitOutcome expected = scaling->fit(ca_fails.table(), ca_fails.ra,
                                           std::span<const double>(ca_fails.prior.data(), 3), p);
  EXPECT_FALSE(run.outcome.ok());
  EXPECT_EQ(run.outcome.constraints.failed_column, 2);
  EXPECT_EQ(run.outcome.constraints.failed_column, expected.constraints.failed_column);
  EXPECT_EQ(run.outcome.constraints.column.data(), expected.constraints.column.data());
  EXPECT_EQ(run.outcome.constraints.ra.data(), expected.constraints.ra.data());
  EXPECT_EQ(run.outcome.constraint_error, 0.0);
  EXPECT_EQ(run.trace.end, NewtonEnd::not_attempted);

  EXPECT_EQ(fit_exact(problem_with({}, {}, {})).outcome.result.stop, FitStop::no_states);
  const ExactRun no_support = fit_exact(problem_with({{1.0f, 2.0f}}, {0.5f, 0.5f}, {0.0, -1.0}));
  EXPECT_EQ(no_support.outcome.result.stop, FitStop::zero_total);
  EXPECT_FALSE(no_support.outcome.ok());
}

TEST(NewtonSolver, SameBitsFromAnySolverOfAnySize) {
  // No result is kept between fits: a solver made for the largest fit and
  // used for other fits first gives the bits of a new one made to size.
  std::mt19937_64 gen(9);
  auto big = maxent::make_solver({SolverKind::exact, 0.0f, 0, cap::kMaxStates, cap::kMaxTraits});
  std::vector<double> scratch(cap::kMaxStates);
  for (std::int32_t k = 0; k < 10; ++k) {
    const FitProblem problem = random_problem(gen, static_cast<std::int32_t>(5 + gen() % 200),
                                              static_cast<std::int32_t>(1 + gen() % 30));
    SCOPED_TRACE(testing::Message() << "problem " << k << ": " << problem.S << " x " << problem.n);
    const ExactRun fresh = fit_exact(problem);
    expect_sound(problem, fresh);
    std::vector<double> p(static_cast<std::size_t>(problem.S));
    const FitOutcome reused = big->fit(
        problem.table(), problem.ra,
        std::span<const double>(problem.prior.data(), static_cast<std::size_t>(problem.S)), p);
    EXPECT_EQ(reused.passes(), fresh.outcome.passes());
    EXPECT_EQ(reused.cap_reached(), fresh.outcome.cap_reached());
    EXPECT_EQ(std::bit_cast<std::uint32_t>(reused.result.entropy),
              std::bit_cast<std::uint32_t>(fresh.outcome.result.entropy));
    for (std::size_t j = 0; j < p.size(); ++j) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(p[j]), std::bit_cast<std::uint64_t>(fresh.p[j]))
          << "state " << j + 1;
    }
  }
}

}  // namespace
