#include "analysis/quadrat_fit.h"

#ifdef MAXTRAIT_PLAIN_FIT
#include "maxent/plain_itscale.h"
#endif

namespace analysis {

void stop_on_failure(const FitOutcome& outcome, textio::LineSink& console) {
  if (!outcome.constraints.ok()) maxent::stop_with_report(console, outcome.constraints);
  if (!outcome.result.ok()) maxent::stop_with_report(console, outcome.result);
}

FitOutcome QuadratFitter::fit(MatrixView<const float> table, std::span<const float> ra,
                              std::span<const double> prior, std::span<double> probabilities) {
  FitOutcome outcome;
  outcome.constraints = maxent::CA(table, table.rows, table.cols, ra, targets_);
  if (!outcome.constraints.ok()) return outcome;
  std::span<const float> targets(targets_.data(), static_cast<std::size_t>(table.cols));
#ifdef MAXTRAIT_PLAIN_FIT
  // The baseline build of the end-to-end benchmark (bench/): the fit in its
  // plain scalar form, which gives the same bits as the shipped kernels.
  static thread_local maxent::PlainWorkspace plain(cap::kMaxStates, cap::kMaxTraits);
  outcome.result = maxent::plain_itscale(plain, table, table.rows, table.cols, targets, prior,
                                         probabilities, iteration_cap_, tolerance_);
#else
  outcome.result = maxent::itscale(workspace_, table, table.rows, table.cols, targets, prior,
                                   probabilities, iteration_cap_, tolerance_);
#endif
  return outcome;
}

}  // namespace analysis
