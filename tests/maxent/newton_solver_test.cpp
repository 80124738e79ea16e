// The exact solver: Newton's method on the dual reaches the closed-form
// maximum-entropy solutions and the converged iterative fits, handles
// collinear columns and constraint values on or beyond the boundary of what
// the states reach without a NaN or a vanishing probability, and ends every
// fit converged to 1e-12 or flagged.

#include "maxent/newton_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// The exact solver's constraint error as defined, from the problem and the
// probabilities alone: each constraint value the abundance-weighted mean of
// its column in double precision, its miss relative (absolute for 0).
double exact_constraint_error(const FitProblem& problem, const std::vector<double>& p) {
  double total = 0.0;
  for (const float a : problem.ra) total += static_cast<double>(a);
  double largest = 0.0;
  for (std::int32_t i = 0; i < problem.n; ++i) {
    double value = 0.0;
    double fitted = 0.0;
    for (std::int32_t j = 0; j < problem.S; ++j) {
      const auto c = static_cast<double>(problem.table()(j, i));
      value += static_cast<double>(problem.ra[static_cast<std::size_t>(j)]) * c;
      fitted += p[static_cast<std::size_t>(j)] * c;
    }
    value /= total;
    const double miss = std::fabs(fitted - value);
    const double error = value == 0.0 ? miss : miss / std::fabs(value);
    if (!(error <= largest)) largest = error;
  }
  return largest;
}

// What every ok exact fit gives: finite probabilities summing to 1, 0 off
// the prior's support; the constraint error as defined; converged within
// 1e-12 or flagged; the entropy of p.
void expect_sound(const FitProblem& problem, const ExactRun& run) {
  ASSERT_TRUE(run.outcome.ok());
  double total = 0.0;
  float entropy = 0.0f;
  for (std::size_t j = 0; j < run.p.size(); ++j) {
    const double p = run.p[j];
    ASSERT_TRUE(std::isfinite(p)) << "state " << j + 1;
    EXPECT_GE(p, 0.0) << "state " << j + 1;
    if (!(problem.prior[j] > 0.0)) {
      EXPECT_EQ(p, 0.0) << "state " << j + 1;
    }
    total += p;
    if (p > 0.0) entropy = static_cast<float>(entropy + p * std::log(p));
  }
  EXPECT_NEAR(total, 1.0, 1e-14);
  EXPECT_NEAR(run.outcome.result.entropy, -entropy, 1e-6);
  EXPECT_EQ(run.outcome.result.stop, FitStop::none);
  EXPECT_EQ(run.outcome.passes(), run.trace.iterations);
  EXPECT_EQ(run.outcome.constraint_error, exact_constraint_error(problem, run.p));
  EXPECT_EQ(run.outcome.cap_reached(), run.trace.end != NewtonEnd::converged);
  if (!run.outcome.cap_reached()) {
    EXPECT_LT(run.outcome.constraint_error, maxent::exact::kTolerance);
  }
}

TEST(NewtonSolver, ReachesClosedFormSolutions) {
  // Values 0, 1, 2 under an even prior: p is proportional to (1, x, x^2) with
  // (x + 2x^2) / (1 + x + x^2) = m, the abundance-weighted mean (10/7 up to
  // the rounding of the abundances, so x is close to 2).
  const std::vector<float> ra3 = {0.0f, 4.0f / 7.0f, 3.0f / 7.0f};
  double m = 0.0;
  for (std::size_t j = 0; j < 3; ++j) m += static_cast<double>(j) * ra3[j];
  m /= static_cast<double>(ra3[1]) + static_cast<double>(ra3[2]);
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
// state, abundances made relative, traits spread like scaled ones. Traits
// in sixteenths and abundances in 1024ths summing to 1 make every sum of CA
// exact in single precision: its constraint values are the means that the
// exact solver takes in double precision.
FitProblem reachable_problem(std::mt19937_64& gen, std::int32_t S, std::int32_t n) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::vector<float>> columns(static_cast<std::size_t>(n));
  for (auto& column : columns) {
    const double spread = 0.5 + 3.0 * unit(gen);
    for (std::int32_t j = 0; j < S; ++j) {
      column.push_back(
          unit(gen) < 0.1 ? 0.0f : static_cast<float>(std::round(16.0 * spread * unit(gen)) / 16));
    }
    column[0] += 0.5f;  // CA finds every column positive
  }
  std::vector<double> prior;
  for (std::int32_t j = 0; j < S; ++j) prior.push_back(0.1 + unit(gen));
  constexpr std::uint64_t kWhole = 1024;
  std::vector<float> ra;
  std::uint64_t left = kWhole;
  for (std::int32_t j = 0; j + 1 < S; ++j) {
    const std::uint64_t share = unit(gen) < 0.3 && j > 0 ? 0 : gen() % (kWhole / S);
    ra.push_back(static_cast<float>(share) / kWhole);
    left -= share;
  }
  ra.push_back(static_cast<float>(left) / kWhole);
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
    if (reference.cap_reached() || reference.constraint_error > 1e-10) continue;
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
  // summing to 1 or to 0.999, whose means are the same: on the boundary,
  // the fit converges as the other states fade out geometrically.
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
    const float total = k % 2 == 1 ? 0.999f : 1.0f;
    std::vector<float> ra(static_cast<std::size_t>(S), 0.0f);
    ra[1] = 0.4f * total;
    ra[3] = 0.6f * total;
    const FitProblem problem = problem_with(
        columns, ra, std::vector<double>(random.prior.begin(), random.prior.begin() + S));
    SCOPED_TRACE(testing::Message() << "problem " << k << ": " << S << " states");
    const ExactRun run = fit_exact(problem);
    expect_sound(problem, run);
    EXPECT_FALSE(run.outcome.cap_reached());
    // On the edge: fitted on the two states, the others exactly 0.
    EXPECT_TRUE(run.outcome.boundary);
    EXPECT_EQ(run.outcome.status(), maxent::FitStatus::boundary);
    for (std::size_t j = 0; j < run.p.size(); ++j) {
      if (j != 1 && j != 3) {
        EXPECT_EQ(run.p[j], 0.0) << "state " << j + 1;
      }
    }
    EXPECT_NEAR(run.p[1], static_cast<double>(ra[1]) / (static_cast<double>(ra[1]) + ra[3]), 1e-11);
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
      // Inside, near a vertex: the first steps overshoot, and are halved
      // back, on the way to an optimum of finite multipliers.
      {"inside, near a vertex",
       problem_with(
           {{2.5f, 1.25f, 7.5f, 3.5f, 1.0f}, {5.25f, 1.5f, 0.25f, 0.5f, 7.5f}},
           {7.16662726e-07f, 5.73929029e-11f, 2.94773497e-23f, 2.71309285e-16f, 0.999999285f},
           {1, 1, 1, 1, 1}),
       true},
      // Abundances that do not sum to 1 have the means of those that do:
      // on the smallest or the largest value, or on a constant column's.
      {"abundance 0.9 on the smallest value",
       problem_with({{1.0f, 2.0f}}, {0.9f, 0.0f}, {0.5, 0.5}), true},
      {"abundance 1.1 on the largest value",
       problem_with({{1.0f, 2.0f, 1.5f}}, {0.0f, 1.1f, 0.0f}, {1, 1, 1}), true},
      {"constant column, abundances summing to 0.9",
       problem_with({{1.0f, 1.0f, 1.0f}, {1.0f, 2.0f, 4.0f}}, {0.3f, 0.3f, 0.3f}, {1, 1, 1}), true},
      // An abundance on a state of prior 0, whose value the others cannot
      // reach: beyond the support's hull, flagged.
      {"value of a state of prior 0 only",
       problem_with({{1.0f, 2.0f, 3.0f}}, {0.0f, 0.0f, 1.0f}, {1, 1, 0}), false},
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

// A quadrat of the bench study with its traits permuted (run 54, quadrat 18
// of the 999-run test from seed -1): 80 states, 5 fixed and 3 permuted
// columns, an even prior, abundances on 79 states. The optimum lies well
// inside (its smallest probability is about 4e-6), but the first Newton
// steps overshoot by far and the floor holds two of them back in a row.
// Each state: its 8 values, then its abundance.
constexpr float kPermutedQuadrat[80][9] = {
    {0.60242015f, 0.12774362f, 0.6765025f, 0.54259706f, 0.69351196f, 0.44342816f, 0.43345687f,
     0.6333983f, 0.000201f},
    {0.3896219f, 0.47382268f, 0.6644987f, 0.3505523f, 0.42213774f, 0.20666358f, 0.56424123f,
     0.006408752f, 0.000155f},
    {0.6682717f, 0.31386864f, 1.4567525f, 0.45257607f, 0.38182488f, 0.6909752f, 0.44715807f,
     0.29533666f, 0.015852f},
    {0.39389008f, 0.30050862f, 0.45871845f, 0.55495286f, 0.5024357f, 0.5508034f, 0.2762042f,
     0.62912583f, 3.1e-05f},
    {0.9950907f, 0.14622802f, 0.63363165f, 0.42398116f, 0.42115447f, 0.536876f, 0.6255854f,
     0.21843165f, 1.3e-05f},
    {0.59449357f, 0.38853827f, 0.9637374f, 0.5729571f, 0.54602593f, 0.5494556f, 0.21205756f,
     0.5484824f, 0.00479f},
    {0.33413586f, 0.34571305f, 1.0537663f, 0.29406855f, 0.12945993f, 0.79520553f, 0.59382343f,
     0.47317952f, 0.004742f},
    {0.699978f, 0.32082316f, 0.7828223f, 0.45328215f, 0.4037839f, 0.16173673f, 0.6056563f,
     0.6366027f, 8e-05f},
    {0.6591257f, 0.4463706f, 1.0477644f, 0.18110104f, 0.3497057f, 0.22238798f, 0.080027595f,
     0.31830135f, 0.008254f},
    {0.6597354f, 0.17075185f, 0.89857364f, 0.50658864f, 0.46179506f, 0.6141503f, 0.3820773f,
     0.67879367f, 0.000142f},
    {0.67741776f, 0.032759465f, 0.5573215f, 0.71346045f, 0.2802234f, 0.5678756f, 0.39671266f,
     0.3263123f, 0.000854f},
    {0.5829086f, 0.11237047f, 0.9920322f, 0.45998958f, 0.056700174f, 0.54451364f, 0.0f, 0.23605572f,
     9.8e-05f},
    {0.66461325f, 0.36200127f, 1.0263289f, 0.24040899f, 0.061616376f, 0.80598795f, 0.20427278f,
     0.33859575f, 0.000234f},
    {0.3512085f, 0.27982807f, 0.77853525f, 0.14226845f, 0.31693104f, 0.19093919f, 0.2867915f,
     0.87265843f, 0.000165f},
    {0.5280322f, 0.24834971f, 0.77939266f, 0.6276757f, 0.098324f, 0.78981435f, 0.35093814f,
     0.23926008f, 4.1e-05f},
    {0.7633907f, 0.34973934f, 0.77339077f, 0.5129431f, 0.19894223f, 0.5085721f, 0.6919117f,
     0.6809299f, 0.0001f},
    {0.47620457f, 0.36968783f, 0.864277f, 0.31489694f, 0.14486402f, 0.41916767f, 0.523449f,
     0.3946723f, 0.000669f},
    {0.70180726f, 0.055636194f, 0.7922539f, 0.2679448f, 0.34282303f, 0.83653826f, 0.40792277f,
     0.47211143f, 0.012016f},
    {0.34572086f, 0.39622486f, 0.98688775f, 0.38761976f, 0.4001787f, 0.48835504f, 0.17157668f,
     0.27290604f, 0.008932f},
    {0.1451174f, 0.4103169f, 1.0271863f, 0.53800774f, 0.41623828f, 0.64739615f, 0.18745764f,
     0.672919f, 0.000606f},
    {0.051217902f, 0.38048565f, 1.4215984f, 0.22664106f, 0.19926998f, 1.1698956f, 0.101825f,
     0.66811246f, 0.02939f},
    {0.66400355f, 0.0f, 0.43471077f, 0.71628463f, 0.98979497f, 0.5508034f, 0.44404417f, 0.99816316f,
     6.7e-05f},
    {0.5390075f, 0.30252177f, 0.7056547f, 0.3593779f, 0.5483202f, 0.51665896f, 0.7190028f,
     0.6654421f, 3.2e-05f},
    {0.57742095f, 0.33528125f, 0.81025964f, 0.47093332f, 0.39755672f, 0.14511378f, 0.64115494f,
     0.28145105f, 0.000407f},
    {0.65058935f, 0.28989384f, 1.3984481f, 0.2721811f, 0.28481185f, 0.14421524f, 0.63523847f,
     0.5431417f, 0.133594f},
    {0.10853318f, 0.043191254f, 1.0074657f, 0.43845516f, 0.4640893f, 0.45555845f, 0.44093025f,
     0.18425162f, 0.004531f},
    {0.1499953f, 0.3808517f, 1.0511941f, 0.51929754f, 0.43262562f, 0.3639076f, 0.5794994f,
     0.7359384f, 0.000525f},
    {0.70973384f, 0.46668515f, 0.8445564f, 0.38267747f, 0.3769087f, 0.5907883f, 0.24070558f,
     0.45502144f, 0.000156f},
    {0.56095797f, 0.25036287f, 0.9654523f, 0.4179798f, 0.5089906f, 0.4357906f, 0.5991171f,
     0.79682153f, 0.000215f},
    {0.68351513f, 0.27452067f, 0.74852556f, 0.34278578f, 0.37854743f, 0.30325636f, 0.6389752f,
     0.61043364f, 0.000908f},
    {0.25487003f, 0.5611203f, 0.47929648f, 0.11332053f, 0.6643425f, 0.6563815f, 0.5810564f,
     0.51109797f, 0.000158f},
    {0.45974168f, 0.42678812f, 0.8814253f, 0.24852853f, 0.5791284f, 0.66312057f, 0.17001972f,
     0.36583292f, 0.000844f},
    {0.7176604f, 0.10962526f, 1.0829185f, 0.8642015f, 0.28350088f, 0.28753194f, 0.6171778f,
     0.5896052f, 4.1e-05f},
    {0.3335261f, 0.25548723f, 0.9534484f, 0.37067464f, 0.22680071f, 0.6563815f, 0.55396533f,
     0.70496273f, 5e-05f},
    {0.85850966f, 0.18941927f, 1.2261072f, 0.61496687f, 0.22024576f, 0.41422573f, 0.4832795f,
     0.38986576f, 0.001301f},
    {0.79265803f, 0.5786896f, 1.1163578f, 0.12885356f, 0.46113956f, 0.270909f, 0.4938668f,
     0.9420865f, 0.01467f},
    {0.51705694f, 0.21888448f, 0.88742733f, 0.40103465f, 0.48113212f, 0.59168684f, 0.31637368f,
     0.41977328f, 0.010199f},
    {0.7280259f, 0.20698859f, 0.8728512f, 0.28030062f, 0.37821966f, 0.618643f, 0.4097911f,
     0.2146932f, 5.3e-05f},
    {0.9999686f, 0.27378863f, 0.03686896f, 0.30960158f, 0.318242f, 0.6541352f, 0.28180924f,
     0.55649334f, 0.0f},
    {0.5755917f, 0.14714308f, 1.2252498f, 0.5094128f, 0.41427177f, 0.26147437f, 0.2758928f,
     0.7087012f, 0.004367f},
    {0.19145742f, 0.4674172f, 0.60790914f, 0.26582667f, 0.2549869f, 0.5521512f, 0.20738669f,
     0.21682945f, 1.4e-05f},
    {0.47559485f, 0.358524f, 0.93801486f, 0.47975892f, 0.26383606f, 0.14870793f, 0.43127713f,
     0.38025263f, 0.000261f},
    {0.7914386f, 0.3199081f, 0.6559245f, 0.54859847f, 0.5958435f, 0.37738568f, 0.5636185f,
     0.78614026f, 0.002623f},
    {0.5042525f, 0.033491522f, 0.843699f, 0.39785743f, 0.18976533f, 0.7197284f, 0.81242025f,
     0.7460856f, 0.000667f},
    {0.86643624f, 0.31551576f, 1.2149608f, 0.39397418f, 0.3778919f, 0.5103692f, 0.28616872f,
     0.59868425f, 0.000528f},
    {0.5024232f, 0.22474092f, 0.7176586f, 0.6548585f, 0.53750455f, 0.24754705f, 0.5072566f,
     0.055008456f, 0.000138f},
    {0.6633938f, 0.2547552f, 1.1103559f, 1.054128f, 0.4676945f, 0.21340261f, 0.42411512f,
     0.75463057f, 0.030095f},
    {0.96582335f, 0.31423467f, 1.0589108f, 0.62555754f, 0.5329161f, 0.6959171f, 0.4926212f,
     0.7391428f, 0.001755f},
    {0.7200994f, 0.07119236f, 0.7228031f, 0.481171f, 0.54078203f, 0.30460417f, 0.21486008f,
     0.56023175f, 2.3e-05f},
    {1.1219159f, 0.5373285f, 1.1266469f, 0.1641559f, 0.6528714f, 0.39805204f, 0.5651754f,
     0.41016012f, 0.006258f},
    {1.1109407f, 0.26646808f, 0.48272616f, 0.2887732f, 0.2956275f, 0.4533121f, 0.62433976f,
     0.71938246f, 3.3e-05f},
    {0.86094856f, 0.4260561f, 1.1523693f, 0.46422586f, 0.49129227f, 0.3854725f, 0.35716596f,
     0.76905024f, 0.009798f},
    {0.5292517f, 0.44820076f, 0.43899783f, 0.0f, 0.26383606f, 0.30370563f, 0.36557353f, 0.45448735f,
     0.000306f},
    {0.6079078f, 0.16160117f, 1.1875235f, 0.2933625f, 0.39198503f, 0.47218138f, 0.35031536f,
     0.049133766f, 0.00082f},
    {0.75790304f, 0.34882426f, 0.4818687f, 0.3473751f, 0.640417f, 0.09524496f, 0.55645645f,
     0.4165689f, 4.7e-05f},
    {0.37864667f, 0.34424892f, 0.765674f, 0.6248515f, 0.41164982f, 0.4411818f, 0.45276314f,
     0.24353258f, 0.000367f},
    {0.7298552f, 0.39256456f, 1.2766949f, 0.5182384f, 0.21074112f, 0.31628513f, 0.13950336f,
     0.3690373f, 0.013401f},
    {1.0493573f, 0.0982784f, 0.56160855f, 0.4772877f, 0.5686405f, 0.60022295f, 0.31450534f,
     0.5383352f, 0.003674f},
    {0.8420468f, 0.5541657f, 0.6490652f, 0.17368755f, 0.5509421f, 0.5364268f, 0.32104456f,
     0.15968475f, 4.5e-05f},
    {0.073778175f, 0.23169546f, 0.94830394f, 0.6379134f, 0.15928489f, 0.27001047f, 0.6168664f,
     0.62164897f, 0.000339f},
    {0.514618f, 0.27799794f, 0.92343885f, 0.5464803f, 0.23335563f, 0.45510918f, 0.44746947f,
     0.7087012f, 0.001644f},
    {0.6133954f, 0.2470686f, 0.9731691f, 0.43810213f, 0.2569534f, 0.1850987f, 0.80058736f,
     0.5944118f, 0.001572f},
    {0.46400985f, 0.18484393f, 0.30266842f, 0.5147082f, 0.15862939f, 0.32212564f, 0.41321644f,
     0.42885232f, 4e-06f},
    {0.54571456f, 0.12499841f, 1.7577062f, 0.25452992f, 0.13863684f, 0.0f, 0.31014585f, 0.31082448f,
     0.620774f},
    {0.5579093f, 0.26994532f, 0.60790914f, 0.069192596f, 0.03834636f, 0.7305109f, 0.5165984f,
     0.7215187f, 5.9e-05f},
    {0.3646227f, 0.13433212f, 0.94573164f, 0.79006654f, 0.23794408f, 0.2551846f, 0.32446986f,
     0.15808256f, 0.000221f},
    {0.21828583f, 0.32393438f, 0.9697394f, 0.42115697f, 0.516201f, 0.52699214f, 0.39453295f,
     0.5495505f, 0.000567f},
    {0.46583903f, 0.13195294f, 1.0006064f, 0.6880427f, 0.42017123f, 0.5090214f, 0.4496492f,
     0.3706395f, 0.003512f},
    {0.60120064f, 0.2972144f, 0.6756451f, 0.36220208f, 0.46113956f, 0.69322157f, 0.14604259f,
     0.1602188f, 0.001491f},
    {1.0841124f, 0.21833545f, 0.755385f, 0.29230344f, 0.6148528f, 0.3971535f, 0.27713838f,
     0.81284344f, 1.3e-05f},
    {1.0182608f, 0.20991682f, 1.1034966f, 0.6876897f, 0.08160892f, 0.48655796f, 0.41134807f,
     0.67879367f, 3.9e-05f},
    {0.32742876f, 0.3290588f, 0.9140072f, 0.20087035f, 0.0f, 0.30370563f, 0.20396139f, 0.5143024f,
     0.001623f},
    {0.60059094f, 0.08583347f, 1.0486218f, 0.5987278f, 0.06817131f, 0.52115166f, 0.53528184f,
     0.8977593f, 0.00016f},
    {0.96948177f, 0.3135026f, 1.2389685f, 0.631912f, 0.19828673f, 0.7493801f, 0.537773f, 0.6189787f,
     0.000364f},
    {0.6091272f, 0.45607033f, 1.1317912f, 0.40738907f, 0.20582491f, 0.61504877f, 0.3708672f,
     0.19066037f, 0.009948f},
    {0.9286294f, 0.42056566f, 1.5116272f, 0.41021326f, 0.23073366f, 0.21250407f, 0.42504928f,
     0.4021492f, 0.019588f},
    {0.39510956f, 0.49578434f, 1.3512902f, 0.29901087f, 0.31627554f, 0.53418046f, 0.47300357f,
     0.92019f, 0.000818f},
    {0.45608324f, 0.26774916f, 1.1275042f, 0.28383088f, 0.25367594f, 0.4056896f, 0.5726488f,
     0.71991646f, 3e-05f},
    {0.5768112f, 0.16434638f, 1.0066082f, 0.36326116f, 0.17534447f, 0.17386697f, 0.21859679f,
     0.3204376f, 0.002129f},
    {0.83472985f, 0.4059246f, 1.2501149f, 0.67674595f, 0.39198503f, 0.86708856f, 0.052936543f,
     0.238726f, 0.004763f},
};

TEST(NewtonSolver, ConvergesAfterLongFirstSteps) {
  // The first steps overshoot far beyond the optimum and are halved back.
  std::vector<std::vector<float>> columns(8);
  std::vector<float> ra;
  for (const auto& state : kPermutedQuadrat) {
    for (std::size_t i = 0; i < 8; ++i) columns[i].push_back(state[i]);
    ra.push_back(state[8]);
  }
  const FitProblem problem = problem_with(columns, ra, std::vector<double>(80, 0.0125));
  const ExactRun run = fit_exact(problem);
  expect_sound(problem, run);
  EXPECT_EQ(run.trace.end, NewtonEnd::converged);
  EXPECT_LT(run.outcome.constraint_error, maxent::exact::kTolerance);
  EXPECT_EQ(run.trace.rank, 8);
  EXPECT_GT(run.trace.trials, run.trace.iterations);
  EXPECT_GT(run.trace.smallest, 1e-6);
}

TEST(NewtonSolver, ConstraintValuesAreTheAbundanceWeightedMeans) {
  // Abundances that do not sum to 1 give the fit of the same abundances
  // made relative, bit for bit: the constraint values are their means.
  std::mt19937_64 gen(12);
  for (std::int32_t k = 0; k < 60; ++k) {
    FitProblem problem = random_problem(gen, static_cast<std::int32_t>(2 + gen() % 40),
                                        static_cast<std::int32_t>(1 + gen() % 6));
    SCOPED_TRACE(testing::Message() << "problem " << k << ": " << problem.S << " x " << problem.n);
    const ExactRun whole = fit_exact(problem);
    for (float& a : problem.ra) a *= 0.5f;
    const ExactRun halved = fit_exact(problem);
    expect_sound(problem, halved);
    EXPECT_EQ(halved.p, whole.p);
  }
}

TEST(NewtonSolver, StopsAsTheScalingSolverDoesBeforeTheFit) {
  // Abundances that are no distribution (all 0, or one negative) meet CA's
  // failure, as the scaling solver reports it. A constraint value of 0 does
  // not: the exact solver fits it (every present state at the lowest value).
  auto scaling = maxent::make_solver({SolverKind::scaling, 1e-6f, 100, 3, 2});
  for (const std::vector<float>& ra :
       {std::vector<float>{0.0f, 0.0f, 0.0f}, std::vector<float>{0.5f, -0.25f, 0.5f}}) {
    const FitProblem ca_fails =
        problem_with({{1.0f, 2.0f, 3.0f}, {0.0f, 5.0f, 1.0f}}, ra, {0.3, 0.3, 0.4});
    const ExactRun run = fit_exact(ca_fails);
    std::vector<double> p(3);
    const FitOutcome expected = scaling->fit(ca_fails.table(), ca_fails.ra,
                                             std::span<const double>(ca_fails.prior.data(), 3), p);
    EXPECT_FALSE(run.outcome.ok());
    EXPECT_GT(run.outcome.constraints.failed_column, 0);
    EXPECT_EQ(run.outcome.constraints.failed_column, expected.constraints.failed_column);
    EXPECT_EQ(run.outcome.constraints.column.data(), expected.constraints.column.data());
    EXPECT_EQ(run.outcome.constraints.ra.data(), expected.constraints.ra.data());
    EXPECT_EQ(run.outcome.constraint_error, 0.0);
    EXPECT_EQ(run.trace.end, NewtonEnd::not_attempted);
  }
  const FitProblem zero_value =
      problem_with({{1.0f, 2.0f, 3.0f}, {0.0f, 5.0f, 0.0f}}, {0.5f, 0.0f, 0.5f}, {0.3, 0.3, 0.4});
  const ExactRun fitted = fit_exact(zero_value);
  expect_sound(zero_value, fitted);
  EXPECT_LT(fitted.p[1], 1e-12);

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

namespace {

// Constraint values inside what the states reach but so close to the edge
// that the multipliers run to thousands and most states get probabilities
// far below the double range: the fit converges all the same, every
// logarithm exact, and the multiplier read off the logarithms is the one
// the two nearest states fix.
TEST(NewtonSolver, ConvergesWithMultipliersOfThousandsAndMore) {
  struct Case {
    const char* name;
    std::vector<float> column;
    std::vector<float> ra;
    double least_multiplier;  ///< |lambda|, at least
  };
  const Case cases[] = {
      {"two close heights among tall ones",
       {10.0f, 10.001f, 50.0f, 200.0f, 1000.0f},
       {10.0f / 11, 1.0f / 11, 0.0f, 0.0f, 0.0f},
       2e3},
      {"closer still",
       {3.0f, 3.00001f, 7.0f, 9.0f, 40.0f, 41.0f},
       {0.75f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f},
       1e5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FitProblem problem = problem_with(
        {c.column}, c.ra, std::vector<double>(c.ra.size(), 1.0 / static_cast<double>(c.ra.size())));
    maxent::NewtonSolver solver({SolverKind::exact, 0.0f, 0, problem.S, problem.n});
    std::vector<double> p(c.ra.size());
    std::vector<double> log_p(c.ra.size());
    const FitOutcome outcome =
        solver.fit(problem.table(), problem.ra,
                   std::span<const double>(problem.prior.data(), c.ra.size()), p, log_p);
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome.logs);
    EXPECT_EQ(solver.trace().end, NewtonEnd::converged);
    EXPECT_EQ(outcome.status(), maxent::FitStatus::converged);
    EXPECT_LT(outcome.constraint_error, maxent::exact::kTolerance);
    bool below_range = false;
    for (std::size_t j = 0; j < p.size(); ++j) {
      ASSERT_TRUE(std::isfinite(log_p[j])) << "state " << j + 1;
      // Both from eta_j, whose rounding at thousands is some 1e-11.
      EXPECT_NEAR(p[j], std::exp(log_p[j]), 1e-300 + 1e-9 * p[j]) << "state " << j + 1;
      below_range = below_range || p[j] == 0.0;
    }
    EXPECT_TRUE(below_range);
    // ln p_j = ln q_j + lambda c(j) - ln Z, the prior even: lambda is the
    // slope of ln p between any two states.
    const double slope = (log_p[1] - log_p[0]) / (c.column[1] - c.column[0]);
    const double far = (log_p.back() - log_p[0]) / (c.column.back() - c.column[0]);
    EXPECT_NEAR(far, slope, 1e-6 * std::fabs(slope));
    EXPECT_GT(std::fabs(slope), c.least_multiplier);
  }
}

}  // namespace

namespace {

/// Whether every point of `present` lies on one supporting plane of the
/// points `x` (3 traits each): on a facet of their hull, so on its edge.
/// Every plane through three of the points is tried; a plane that has all
/// points on one side (within a rounding margin) supports the hull. The
/// facets found go to `facets` when it is not null.
bool on_a_facet(const std::vector<std::array<double, 3>>& x,
                const std::vector<std::size_t>& present,
                std::vector<std::array<std::size_t, 3>>* facets = nullptr) {
  const std::size_t S = x.size();
  for (std::size_t a = 0; a < S; ++a) {
    for (std::size_t b = a + 1; b < S; ++b) {
      for (std::size_t c = b + 1; c < S; ++c) {
        const std::array<double, 3> u{x[b][0] - x[a][0], x[b][1] - x[a][1], x[b][2] - x[a][2]};
        const std::array<double, 3> v{x[c][0] - x[a][0], x[c][1] - x[a][1], x[c][2] - x[a][2]};
        std::array<double, 3> normal{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                     u[0] * v[1] - u[1] * v[0]};
        const double length =
            std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        if (length < 1e-9) continue;
        for (double& n : normal) n /= length;
        const auto height = [&](std::size_t j) {
          return normal[0] * (x[j][0] - x[a][0]) + normal[1] * (x[j][1] - x[a][1]) +
                 normal[2] * (x[j][2] - x[a][2]);
        };
        double low = 0.0;
        double high = 0.0;
        for (std::size_t j = 0; j < S; ++j) {
          low = std::min(low, height(j));
          high = std::max(high, height(j));
        }
        constexpr double kMargin = 1e-9;
        if (low < -kMargin && high > kMargin) continue;
        if (facets != nullptr) facets->push_back({a, b, c});
        bool all = true;
        for (const std::size_t j : present) all = all && std::fabs(height(j)) <= kMargin;
        if (all && facets == nullptr) return true;
      }
    }
  }
  return false;
}

// Sites of 2 to 4 species among 40 with three lognormal traits of wide
// range: many sites lie near the edge of what the species reach, some on
// it. Every fit converges, or lies on the edge exactly where an independent
// search of the hull's facets puts it, and is then fitted on that edge.
TEST(NewtonSolver, SitesOfFewSpeciesConvergeOrLieOnTheEdge) {
  std::mt19937_64 gen(77);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  constexpr std::int32_t S = 40;
  constexpr std::int32_t n = 3;
  std::vector<std::vector<float>> columns(n);
  std::vector<std::array<double, 3>> x(S);
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < S; ++j) {
      double z = -6.0;
      for (int k = 0; k < 12; ++k) z += unit(gen);
      const float value = static_cast<float>(std::exp(1.5 * z));
      columns[static_cast<std::size_t>(i)].push_back(value);
      x[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = value;
    }
  }
  std::vector<std::array<std::size_t, 3>> facets;
  on_a_facet(x, {}, &facets);
  ASSERT_FALSE(facets.empty());
  maxent::NewtonSolver solver({SolverKind::exact, 0.0f, 0, S, n});
  std::int32_t boundary = 0;
  for (std::int32_t site = 0; site < 300; ++site) {
    std::vector<float> ra(S, 0.0f);
    if (site % 3 == 0) {
      // Species of one facet: on the edge, on a vertex, an edge or the facet.
      const std::array<std::size_t, 3>& facet = facets[gen() % facets.size()];
      for (std::int32_t k = 0; k <= site % 9 / 3; ++k) {
        ra[facet[static_cast<std::size_t>(k)]] = static_cast<float>(0.05 + unit(gen));
      }
    } else {
      const auto m = static_cast<std::int32_t>(2 + gen() % 3);
      for (std::int32_t k = 0; k < m; ++k) ra[gen() % S] = static_cast<float>(0.05 + unit(gen));
    }
    std::vector<std::size_t> present;
    for (std::size_t j = 0; j < ra.size(); ++j) {
      if (ra[j] > 0.0f) present.push_back(j);
    }
    const FitProblem problem = problem_with(columns, ra, std::vector<double>(S, 1.0 / S));
    SCOPED_TRACE(testing::Message() << "site " << site << ", " << present.size() << " species");
    const ExactRun run = fit_exact(solver, problem);
    expect_sound(problem, run);
    EXPECT_EQ(run.trace.end, NewtonEnd::converged);
    const bool edge = on_a_facet(x, present);
    EXPECT_EQ(run.outcome.boundary, edge);
    if (edge) ++boundary;
    for (std::size_t j = 0; j < ra.size(); ++j) {
      if (ra[j] > 0.0f) {
        EXPECT_GT(run.p[j], 0.0) << "present state " << j + 1;
      }
    }
  }
  // The study has both kinds.
  EXPECT_GE(boundary, 100);
  EXPECT_LT(boundary, 200);
  RecordProperty("boundary", boundary);
}

}  // namespace
