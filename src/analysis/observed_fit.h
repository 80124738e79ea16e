#pragma once

#include <cstdint>
#include <vector>

#include "common/capacity.h"
#include "common/matrix.h"
#include "input/abundance.h"
#include "input/trait_sets.h"
#include "maxent/solver.h"
#include "numeric/strata.h"

namespace analysis {

class RunObserver;

/// What the fits of a run read: its counts, tolerance, trait sets and tables.
struct FitInput {
  std::int32_t S;
  std::int32_t Q;  ///< quadrats used: blocks of S abundance lines from the first
  float tolerance;
  std::int32_t iteration_cap;  ///< passes of one fit at most
  std::int32_t threads;        ///< fits computed side by side; the results do not depend on it
  const input::TraitSets& sets;
  const input::SetTables& tables;
  const input::AbundanceTable& abundance;
  maxent::SolverKind solver = maxent::SolverKind::scaling;  ///< how each quadrat is fitted
  /// How the permutation test's permutations follow the quadrats.
  numeric::PermuteScheme permute = numeric::PermuteScheme::per_quadrat;
  /// The strata the permutations keep; null: one stratum of all states.
  const numeric::Strata* strata = nullptr;
};

/// The number written on the first line of quadrat `position` (from 1).
float quadrat_number(const FitInput& in, std::int32_t position);

/// About the multiply-adds of one fit of `n` (from 1) model columns in `in`, for
/// sizing the chunks of fits that travel together (analysis::plan_flight):
/// a Newton step's Hessian and gradients over a few steps for the exact
/// solver, and a low count of passes of its gradient for iterative scaling.
double fit_work(const FitInput& in, std::int32_t n);

/// The model of a run, built once: the model trait table (conditioning
/// columns, then significance columns) and the factors of the design table
/// (a column of 1.0 for lambda0, then the model columns).
struct Model {
  std::int32_t S = 0;
  std::int32_t C = 0;
  std::int32_t G = 0;
  input::ModelColumns columns;  ///< trait numbers of the model columns
  std::vector<float> traits;    ///< S by C + G, by columns
  std::vector<float> u;         ///< the left factor, S by C + G + 1, by columns
  std::vector<float> w;         ///< the singular values, C + G + 1
  std::vector<float> v;         ///< the right factor, C + G + 1 square, by columns
  /// Singular values whose sweeps ran out before they converged; the run
  /// driver pauses once for each.
  std::int32_t unconverged = 0;

  /// The first `n` model columns for S states.
  MatrixView<const float> trait_view(std::int32_t states, std::int32_t n) const {
    return {traits.data(), states, n, S};
  }
};

/// What the observed fit leaves to the goodness of fit and the test.
struct ObservedFit {
  std::vector<double> predicted;  ///< full fit per abundance line
  std::vector<double> reference;  ///< reference fit per abundance line
  /// With the exact solver, the natural logarithms of the two fits'
  /// probabilities per abundance line (-inf for 0); empty otherwise.
  std::vector<double> predicted_log;
  std::vector<double> reference_log;
  float D = 0.0F;  ///< the observed statistic
  std::vector<float>
      mean_abs;  ///< mean |multiplier|, lambda0 first, over the quadrats that have them
};

/// Builds the model trait table and the design table of a run and factors
/// the latter once: it depends only on the traits, not on the quadrat.
Model build_model(const FitInput& in);

/// Fits every quadrat twice (conditioning traits alone, then all model
/// traits), recovers the multipliers by least squares and accumulates the
/// statistic D, handing each quadrat to `observer` in file order. A failed
/// fit is handed over, then ends the run. The quadrats are fitted side by
/// side and taken up in file order, so the values and sums are those of one
/// quadrat after the other.
ObservedFit observed_fit(const FitInput& in, const Model& model, RunObserver& observer);

/// R2 of the observed against the predicted abundances over all lines used,
/// handed to `observer`.
float goodness_of_fit(const FitInput& in, const ObservedFit& fit, RunObserver& observer);

}  // namespace analysis
