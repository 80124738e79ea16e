#pragma once

#include <optional>
#include <span>

namespace analysis {

/// How much of a quadrat's departure from the prior the fits explain, in the
/// relative-entropy sense: over the states with a positive abundance a_j,
/// I(p) = sum of a_j ln(a_j / p_j) for the prior q, the reference fit and
/// the full fit.
struct Information {
  double prior = 0.0;      ///< I(q)
  double reference = 0.0;  ///< I(p_ref): I(q) when there is no conditioning set
  double full = 0.0;       ///< I(p_full)

  /// The shares of I(q) explained, none when I(q) <= 0 (a file whose priors
  /// or abundances do not sum to 1 can give that): by the whole model,
  /// 1 - I_full / I_prior; by the conditioning traits, 1 - I_reference /
  /// I_prior; by the tested traits given them, (I_reference - I_full) /
  /// I_prior.
  std::optional<double> share_model() const;
  std::optional<double> share_conditioning() const;
  std::optional<double> share_tested() const;

  Information& operator+=(const Information& other);
};

/// The information of one quadrat, from its observed abundances, priors,
/// and reference and full fits by state, each sum in state order with the
/// program's own logarithm.
Information information_of(std::span<const float> observed, std::span<const double> prior,
                           std::span<const double> reference, std::span<const double> full);

/// The same from the natural logarithms of the fits' probabilities, exact
/// where a probability is below the double range (the exact solver's).
Information information_of_logs(std::span<const float> observed, std::span<const double> prior,
                                std::span<const double> reference_log,
                                std::span<const double> full_log);

}  // namespace analysis
