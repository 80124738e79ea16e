#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/capacity.h"
#include "input/trait_sets.h"
#include "maxent/solver.h"

namespace options {

/// The tolerance a run with the exact solver records and fits with: the
/// constraint error its fits reach.
inline constexpr float kExactTolerance = 1e-12F;

/// How a run is carried out, as opposed to what it is asked to do. None of
/// it changes a result, but the pass cap, the seed and the permutations.
struct Execution {
  /// Fits computed side by side; the results do not depend on it.
  std::int32_t threads = 1;
  /// Passes of one maximum-entropy fit at most.
  std::int32_t iteration_cap = cap::kIterationCap;
  /// The seed of the permutation test's random stream.
  std::int32_t seed = -1;
  /// How each quadrat is fitted; the scaling kinds give the same bits.
  maxent::SolverKind solver = maxent::SolverKind::scaling;
};

/// Everything a run is told and how it is carried out. The dialogue fills
/// it step by step as the run reaches each question; a front end that knows
/// every answer beforehand fills it whole.
struct RunOptions {
  std::string results_file;
  std::string trait_file;
  std::int32_t trait_count = 0;  ///< T, values per state in the trait file
  input::TraitSets sets;         ///< the significance and conditioning sets
  std::string abundance_file;
  std::int32_t quadrat_count = 0;                      ///< Q as told; the file's count takes over
  float tolerance = 0.0F;                              ///< of every fit
  bool fit_only = false;                               ///< no permutation test
  std::optional<std::string> observed_predicted_file;  ///< fit-only runs only
  std::int32_t permutation_runs = 0;                   ///< N
  cap::Limits limits;  ///< what the data may hold: the capacities, unless a front end lifts them
  Execution execution;
};

}  // namespace options
