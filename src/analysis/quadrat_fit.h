#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/capacity.h"
#include "common/matrix.h"
#include "maxent/ca.h"
#include "maxent/itscale.h"

namespace textio {
class LineSink;
}

namespace analysis {

/// What one fit found: the check of its constraint values, then the fit.
/// A CA failure points into the tables the fit was given, so they must
/// still hold the quadrat when the failure is reported.
struct FitOutcome {
  maxent::CaOutcome constraints;
  maxent::ItscaleResult result;  ///< left at its default when CA failed

  bool ok() const { return constraints.ok() && result.ok(); }
};

/// Ends the run with the report of a failed outcome on `console`; returns
/// at once when the fit did not fail.
void stop_on_failure(const FitOutcome& outcome, textio::LineSink& console);

/// One quadrat's maximum-entropy fit with its working storage, reused for
/// every quadrat that one thread fits.
class QuadratFitter {
 public:
  /// Fits stop when no probability changes by `tolerance` or more, or after
  /// `iteration_cap` passes.
  QuadratFitter(float tolerance, std::int32_t iteration_cap)
      : tolerance_(tolerance), iteration_cap_(iteration_cap) {}

  /// Fits the probabilities of the states to the constraint values that the
  /// abundances `ra` give on the columns of `table`, starting from `prior`.
  /// Writes nothing and never throws, so that fits can run side by side;
  /// the caller reports a failure, in its turn, with stop_on_failure.
  FitOutcome fit(MatrixView<const float> table, std::span<const float> ra,
                 std::span<const double> prior, std::span<double> probabilities);

 private:
  float tolerance_;
  std::int32_t iteration_cap_;
  std::array<float, cap::kMaxTraits> targets_{};
  maxent::ItscaleWorkspace workspace_{cap::kMaxStates, cap::kMaxTraits};
};

}  // namespace analysis
