#pragma once

#include <cstdint>

// The beta distribution in double precision for the exact interval of a
// proportion: its incomplete beta function, its quantiles and the
// Clopper-Pearson interval built on them. Every step is an IEEE basic
// operation or detmath's logarithm and exponential, so a decision taken on
// these values is the same on every x86-64 machine.

namespace numeric {

/// ln Gamma(x) for x > 0: Stirling's series from 10 up, the recurrence
/// Gamma(x + 1) = x Gamma(x) below. Within a few units of 1e-15 absolute
/// below 10, and of 2e-16 relative above.
double log_gamma(double x);

/// The two tails of Beta(a, b) at x: `lower` = I_x(a, b), the regularised
/// incomplete beta function, and `upper` = 1 - I_x(a, b). The smaller of the
/// two keeps its relative accuracy however small it is (until it underflows).
struct BetaTails {
  double lower = 0.0;
  double upper = 1.0;
};

/// I_x(a, b) and its complement, for a, b > 0 and x in [0, 1], from the
/// continued fraction of whichever tail is the smaller, its terms taken to
/// convergence. The factor x^a (1-x)^b / B(a, b) in front is taken without
/// the cancellation of large logarithms, so the relative accuracy holds for
/// shape parameters in the millions.
BetaTails incomplete_beta(double a, double b, double x);

/// Which tail of a distribution a probability is.
enum class Tail {
  lower,  ///< P(X <= x)
  upper,  ///< P(X > x)
};

/// The x in [0, 1] where the `tail` of Beta(a, b) is p, for a, b >= 1 and p
/// in (0, 1): I_x(a, b) = p, or 1 - I_x(a, b) = p. The upper tail is given
/// as itself so that a small one keeps all its digits. Newton's method on
/// the logarithm of the tail, kept inside a bracket that every evaluation
/// narrows, with a bisection step wherever Newton's leaves it.
double beta_quantile(double a, double b, double p, Tail tail);

/// A closed interval of a probability.
struct ProportionInterval {
  double lower = 0.0;
  double upper = 1.0;
};

/// The exact (Clopper-Pearson) interval of a probability from `hits`
/// successes in `trials`, 0 <= hits <= trials, trials >= 1, at confidence
/// 1 - `error`, error in (0, 1): the lower end is 0 for no hit and else the
/// error/2 quantile of Beta(hits, trials - hits + 1); the upper end is 1
/// when every trial is a hit and else the point where the upper tail of
/// Beta(hits + 1, trials - hits) is error/2.
ProportionInterval clopper_pearson(std::int64_t hits, std::int64_t trials, double error);

}  // namespace numeric
