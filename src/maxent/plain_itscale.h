#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/matrix.h"
#include "maxent/itscale.h"

namespace maxent {

/// The scratch of plain_itscale, sized for the largest fit and allocated
/// once, so that no call allocates.
class PlainWorkspace {
 public:
  /// Room for fits of up to `states` states and `constraints` constraints.
  PlainWorkspace(std::int32_t states, std::int32_t constraints);

  std::int32_t states() const { return static_cast<std::int32_t>(weight_.size()); }
  std::int32_t constraints() const { return static_cast<std::int32_t>(csums_.size()); }

 private:
  friend ItscaleResult plain_itscale(PlainWorkspace&, MatrixView<const float>, std::int32_t,
                                     std::int32_t, std::span<const float>, std::span<const double>,
                                     std::span<double>, std::int32_t, float, PassObserver*);
  std::vector<double> csums_;
  std::vector<double> step_;
  std::vector<double> weight_;
};

/// itscale in its plain form, written straight from its steps: scalar, one
/// sum at a time in its defined order, no copies of the table and no
/// vectors. Same arguments and the same bits as itscale, which the tests
/// check against it pass by pass; the benchmarks take it as their baseline.
ItscaleResult plain_itscale(PlainWorkspace& workspace, MatrixView<const float> constraints,
                            std::int32_t ngroups, std::int32_t n, std::span<const float> targets,
                            std::span<const double> prior, std::span<double> probabilities,
                            std::int32_t iteration_cap, float tolerance,
                            PassObserver* observer = nullptr);

}  // namespace maxent
