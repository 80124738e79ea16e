/*
 * Sums a ln(a / p) over the states for the prior and two fits, then expresses the drops between
 * those sums as shares of the prior's. Both builders take the prior as probabilities; they differ
 * in whether the fits come as probabilities or logarithms.
 */
#include "analysis/information.h"

#include <cstddef>

#include "detmath/exp_log.h"

namespace analysis {
namespace {

// The length of a sets the loop, so p needs at least as many entries.
double relative_entropy(std::span<const float> a, std::span<const double> p) {
  double sum = 0.0;
  for (std::size_t j = 0; j < a.size(); ++j) {
    const auto share = static_cast<double>(a[j]);
    if (share > 0.0) sum = sum + share * detmath::log(share / p[j]);
  }
  return sum;
}

/// The same from the logarithms of p, exact where p is below the double
/// range.
double relative_entropy_of_logs(std::span<const float> a, std::span<const double> log_p) {
  double sum = 0.0;
  for (std::size_t j = 0; j < a.size(); ++j) {
    const auto share = static_cast<double>(a[j]);
    // Skipping zero shares also keeps 0 times -inf, a NaN, out of the sum.
    if (share > 0.0) sum = sum + share * (detmath::log(share) - log_p[j]);
  }
  return sum;
}

}  // namespace

std::optional<double> Information::share_model() const {
  // The negated test turns away a NaN as well.
  if (!(prior > 0.0)) return std::nullopt;
  return 1.0 - full / prior;
}

std::optional<double> Information::share_conditioning() const {
  if (!(prior > 0.0)) return std::nullopt;
  return 1.0 - reference / prior;
}

std::optional<double> Information::share_tested() const {
  if (!(prior > 0.0)) return std::nullopt;
  // With sums 0.8, 0.6 and 0.2 this gives 0.5, the model's 0.75 less the conditioning's 0.25.
  return (reference - full) / prior;
}

Information& Information::operator+=(const Information& other) {
  // Shares taken after adding weight each operand by its prior sum.
  prior = prior + other.prior;
  reference = reference + other.reference;
  full = full + other.full;
  return *this;
}

Information information_of(std::span<const float> observed, std::span<const double> prior,
                           std::span<const double> reference, std::span<const double> full) {
  return {relative_entropy(observed, prior), relative_entropy(observed, reference),
          relative_entropy(observed, full)};
}

Information information_of_logs(std::span<const float> observed, std::span<const double> prior,
                                std::span<const double> reference_log,
                                std::span<const double> full_log) {
  return {relative_entropy(observed, prior), relative_entropy_of_logs(observed, reference_log),
          relative_entropy_of_logs(observed, full_log)};
}

}  // namespace analysis
