#pragma once

#include <cstdint>
#include <span>

#include "numeric/permci.h"

namespace analysis {

/// The values behind the printed digits, handed over whole as the run
/// computes them: in the order of the one-thread program, whatever the
/// number of threads, and only for what the run reaches before an end.
/// Each call is made where the value is final; the default does nothing.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  /// The 95% limits of the p-value for the chosen number of runs.
  virtual void limits(const numeric::PermLimits&) {}
  /// Quadrat `position` (from 1) of the observed fit: lambda0, then the
  /// multiplier of each model column.
  virtual void multipliers(std::int32_t /*position*/, std::span<const float> /*lambda*/) {}
  /// The observed statistic D, once every quadrat is fitted.
  virtual void observed_statistic(float /*D*/) {}
  /// The mean absolute multipliers over the quadrats, lambda0 first.
  virtual void mean_multipliers(std::span<const float> /*mean_abs*/) {}
  /// R2 of the observed against the predicted abundances.
  virtual void goodness_of_fit(float /*r2*/) {}
  /// The statistic of permutation run `run` (from 1).
  virtual void run_statistic(std::int32_t /*run*/, float /*statistic*/) {}
  /// The share of runs whose statistic exceeds the observed D.
  virtual void null_probability(float /*probability*/) {}
};

}  // namespace analysis
