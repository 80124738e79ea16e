#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "common/capacity.h"
#include "common/matrix.h"
#include "maxent/ca.h"
#include "maxent/itscale.h"
#include "maxent/plain_itscale.h"

/// The inputs of one itscale call, in tables of the callers' capacities.
struct FitProblem {
  std::vector<float> c = std::vector<float>(cap::kMaxStates * cap::kMaxTraits, 0.0f);
  std::int32_t S = 0;
  std::int32_t n = 0;
  std::vector<float> targets = std::vector<float>(cap::kMaxTraits, 0.0f);
  std::vector<double> prior = std::vector<double>(cap::kMaxStates, 0.0);
  std::vector<float> ra;  ///< random_problem: the abundances whose CA gave the targets

  float& at(std::int32_t j, std::int32_t i) {
    return c[static_cast<std::size_t>(i) * cap::kMaxStates + static_cast<std::size_t>(j)];
  }
  MatrixView<const float> view() const {
    return {c.data(), cap::kMaxStates, cap::kMaxTraits, cap::kMaxStates};
  }
  /// The S x n table in use, as a solver takes it.
  MatrixView<const float> table() const { return {c.data(), S, n, cap::kMaxStates}; }
};

// The constraint error as defined, from the problem and the probabilities
// alone: the constraint values by CA's single-precision running sums, the
// fitted ones in double precision.
inline double constraint_error(const FitProblem& problem, const std::vector<double>& p) {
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

/// A problem of the given constraint columns (each S values) and prior; its
/// targets and abundances are left for the caller.
inline FitProblem problem_of(const std::vector<std::vector<float>>& columns,
                             const std::vector<double>& prior) {
  FitProblem problem;
  problem.S = static_cast<std::int32_t>(prior.size());
  problem.n = static_cast<std::int32_t>(columns.size());
  for (std::int32_t i = 0; i < problem.n; ++i) {
    for (std::int32_t j = 0; j < problem.S; ++j) {
      problem.at(j, i) = columns[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    }
  }
  for (std::size_t j = 0; j < prior.size(); ++j) problem.prior[j] = prior[j];
  return problem;
}

/// A problem shaped like the callers' data: scaled traits (non-negative,
/// some 0, each column holding a 0 as a shifted trait does), a prior with
/// some zero states that need not sum to 1, and targets from the abundances
/// of a random community (with CA), so that the fit can reach them.
inline FitProblem random_problem(std::mt19937_64& gen, std::int32_t S, std::int32_t n) {
  FitProblem problem;
  problem.S = S;
  problem.n = n;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::int32_t i = 0; i < n; ++i) {
    const double spread = 0.5 + 4.0 * unit(gen);
    for (std::int32_t j = 0; j < S; ++j) {
      problem.at(j, i) = unit(gen) < 0.1 ? 0.0f : static_cast<float>(spread * unit(gen));
    }
  }
  const double prior_scale = unit(gen) < 0.5 ? 1.0 : 0.5 + unit(gen);
  double prior_sum = 0.0;
  for (std::int32_t j = 0; j < S; ++j) {
    const double q = unit(gen) < 0.05 && S > 1 ? 0.0 : 0.1 + unit(gen);
    problem.prior[static_cast<std::size_t>(j)] = q;
    prior_sum += q;
  }
  if (prior_sum == 0.0) problem.prior[0] = prior_sum = 1.0;
  for (std::int32_t j = 0; j < S; ++j)
    problem.prior[static_cast<std::size_t>(j)] *= prior_scale / prior_sum;

  std::vector<float> ra(static_cast<std::size_t>(S));
  for (float& a : ra) a = static_cast<float>(unit(gen) < 0.3 ? 0.0 : unit(gen) / S);
  ra[0] = 1.0f / static_cast<float>(S);
  for (std::int32_t i = 0; i < n; ++i) problem.at(0, i) += 0.5f;  // CA finds every column positive
  maxent::CA(problem.view(), S, n, ra, problem.targets);
  problem.ra = std::move(ra);
  return problem;
}

/// Which form of the fit to run.
enum class FitForm { reference, baseline, avx2 };  ///< reference: maxent::plain_itscale

/// A completed call with everything the passes showed.
struct FitRun {
  maxent::ItscaleResult result;
  std::vector<double> p;             ///< the probabilities returned
  std::vector<double> pass_p;        ///< the probabilities after each pass, pass after pass
  std::vector<double> pass_changes;  ///< the largest change of each pass
};

/// Runs `form` on `problem` in a workspace sized to it, recording every
/// pass when `record` is set.
inline FitRun run_fit(FitForm form, const FitProblem& problem, std::int32_t iteration_cap,
                      float tolerance, bool record = true) {
  struct Recorder : maxent::PassObserver {
    FitRun& run;
    bool record;
    Recorder(FitRun& r, bool keep) : run(r), record(keep) {}
    void after_pass(std::int32_t, std::span<const double> p, double largest) override {
      if (!record) return;
      run.pass_p.insert(run.pass_p.end(), p.begin(), p.end());
      run.pass_changes.push_back(largest);
    }
  };
  FitRun run;
  run.p.assign(static_cast<std::size_t>(problem.S), -1.0);
  Recorder recorder(run, record);
  if (form == FitForm::reference) {
    maxent::PlainWorkspace workspace(problem.S, problem.n);
    run.result =
        maxent::plain_itscale(workspace, problem.view(), problem.S, problem.n, problem.targets,
                              problem.prior, run.p, iteration_cap, tolerance, &recorder);
    return run;
  }
  maxent::ItscaleWorkspace workspace(
      problem.S, problem.n,
      form == FitForm::avx2 ? maxent::Kernel::avx2 : maxent::Kernel::baseline);
  run.result = maxent::itscale(workspace, problem.view(), problem.S, problem.n, problem.targets,
                               problem.prior, run.p, iteration_cap, tolerance, &recorder);
  return run;
}
