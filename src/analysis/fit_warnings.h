#pragma once

// The warnings about how the fits of a phase ended (on the edge, missing a
// constraint, stopped short), as the output folder's writer and the public
// interface both give them.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/run_observer.h"

namespace analysis {

/// A fit misses its constraints when its constraint error is above this
/// (0.1 % of a constraint's value), or not a number.
inline constexpr double kConstraintMiss = 1e-3;

/// The fits of one phase that miss a constraint or reach the pass cap.
struct FitTally {
  std::int64_t count = 0;
  std::int64_t missed = 0;  ///< constraint error above 0.1 % (or not a number), or the cap reached
  std::int64_t capped = 0;
  double worst = 0.0;  ///< the largest constraint error, a NaN before any number
  std::int32_t run = 0;
  std::int32_t position = 0;
  const char* which = "full";  ///< "full" or "reference"
  /// The fits by how they ended, indexed by maxent::FitStatus.
  std::array<std::int64_t, 4> statuses{};
  /// The first fit on the edge, if any: its run and quadrat position.
  std::int32_t boundary_run = 0;
  std::int32_t boundary_position = 0;

  void add(const FitSummary& fit, std::int32_t in_run, std::int32_t at, const char* fit_name);
};

/// Tallies the observed fits of the quadrat at `position`: its reference
/// fit where the model has given traits (`given`), then its full fit; notes
/// the position in `boundary_quadrats` when either lies on the edge.
void add_observed(FitTally& tally, std::vector<std::int32_t>& boundary_quadrats,
                  const FitSummary& reference, const FitSummary& full, std::int32_t position,
                  bool given);

/// What the warnings about the fits tell of the run besides their tally.
struct FitWarningRun {
  bool exact = false;  ///< the exact solver, else the iterative one
  std::int32_t max_passes = 0;
  /// The quadrat as the user knows it, of a quadrat position.
  std::function<std::string(std::int32_t)> quadrat;
};

/// The warning about the fits on the edge, when there are any: of the
/// observed data (`permutation` false) the quadrats by name, from
/// `boundary_quadrats` (the positions with a fit on the edge), of the
/// permutation runs the count and the first.
std::optional<std::string> boundary_warning(const FitTally& tally, bool permutation,
                                            const std::vector<std::int32_t>& boundary_quadrats,
                                            const FitWarningRun& run);

/// The warning about the fits of a phase that miss their constraints or
/// stop short (not converged, or at the pass cap), when there are any.
std::optional<std::string> miss_warning(const FitTally& tally, bool permutation,
                                        const FitWarningRun& run);

}  // namespace analysis
