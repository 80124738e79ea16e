#include "analysis/quadrat_fit.h"

#include "maxent/ca.h"
#include "textio/console.h"

namespace analysis {

void QuadratFitter::fit(MatrixView<const float> table, std::span<const float> ra,
                        std::span<const double> prior, std::span<double> probabilities, textio::Console& console) {
  const maxent::CaOutcome constraints = maxent::CA(table, table.rows, table.cols, ra, targets_);
  if (!constraints.ok()) maxent::stop_with_report(console, constraints);
  const maxent::ItscaleResult result = maxent::itscale(
      workspace_, table, table.rows, table.cols,
      std::span<const float>(targets_.data(), static_cast<std::size_t>(table.cols)), prior,
      probabilities, iteration_cap_, tolerance_);
  if (!result.ok()) maxent::stop_with_report(console, result);
}

}  // namespace analysis
