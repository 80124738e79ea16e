#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/capacity.h"
#include "common/matrix.h"
#include "maxent/itscale.h"

namespace textio {
class Console;
}

namespace analysis {

/// One quadrat's maximum-entropy fit with its working storage, reused for
/// every quadrat of a phase.
class QuadratFitter {
 public:
  /// Fits stop when no probability changes by `tolerance` or more, or after
  /// `iteration_cap` passes.
  QuadratFitter(float tolerance, std::int32_t iteration_cap)
      : tolerance_(tolerance), iteration_cap_(iteration_cap) {}

  /// Fits the probabilities of the states to the constraint values that the
  /// abundances `ra` give on the columns of `table`, starting from `prior`.
  /// A failed constraint or fit ends the run with its report on `console`.
  void fit(MatrixView<const float> table, std::span<const float> ra,
           std::span<const double> prior, std::span<double> probabilities,
           textio::Console& console);

 private:
  float tolerance_;
  std::int32_t iteration_cap_;
  std::array<float, cap::kMaxTraits> targets_{};
  maxent::ItscaleWorkspace workspace_;
};

}  // namespace analysis
