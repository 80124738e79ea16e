#pragma once

#include <array>
#include <cstdint>

#include "common/capacity.h"
#include "common/matrix.h"
#include "input/abundance.h"
#include "input/trait_sets.h"
#include "maxent/solver.h"

namespace textio {
class Console;
class LineSink;
}  // namespace textio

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
  RunObserver* observer = nullptr;  ///< sees the values as they are computed; may be null
  maxent::SolverKind solver = maxent::SolverKind::scaling;  ///< how each quadrat is fitted
};

/// The model of a run, built once: the model trait table (conditioning
/// columns, then significance columns) and the factors of the design table
/// (a column of 1.0 for lambda0, then the model columns).
struct Model {
  std::int32_t C = 0;
  std::int32_t G = 0;
  input::ModelColumns columns;  ///< trait numbers of the model columns
  std::array<float, input::kTraitTableSize> traits{};
  std::array<float, static_cast<std::size_t>(cap::kMaxStates) * cap::kMaxDesign> u{};
  std::array<float, cap::kMaxDesign> w{};
  std::array<float, cap::kMaxDesign * cap::kMaxDesign> v{};

  /// The first `n` model columns for S states.
  MatrixView<const float> trait_view(std::int32_t S, std::int32_t n) const {
    return {traits.data(), S, n, cap::kMaxStates};
  }
};

/// What the observed fit leaves to the goodness of fit and the test.
struct ObservedFit {
  std::array<double, cap::kMaxLines> predicted{};  ///< full fit per abundance line
  std::array<double, cap::kMaxLines> reference{};  ///< reference fit per abundance line
  float D = 0.0F;                                  ///< the observed statistic
  std::array<float, cap::kMaxDesign> mean_abs{};   ///< mean |multiplier|, lambda0 first
};

/// Fits every quadrat twice (conditioning traits alone, then all model
/// traits), recovers the multipliers by least squares and accumulates the
/// statistic D. Writes the multiplier section of the results file (the
/// per-quadrat records only when `write_multipliers`), then shows the mean
/// absolute multipliers. A failed fit ends the run with its report. The
/// quadrats are fitted side by side and taken up in file order, so the
/// lines, records and sums are those of one quadrat after the other.
void observed_fit(const FitInput& in, bool write_multipliers, textio::Console& console,
                  textio::LineSink& results, Model& model, ObservedFit& fit);

}  // namespace analysis
