#include "numeric/clopper_pearson.h"

#include <cassert>
#include <cmath>

#include "detmath/exp_log.h"

namespace numeric {
namespace {

// Where Stirling's series takes over from the recurrence, and where both
// shape parameters count as large for the factor in front.
constexpr double kLarge = 10.0;
// ln sqrt(2 pi).
constexpr double kLogSqrtTwoPi = 0.91893853320467274178;

// The coefficients B_2k / (2k (2k - 1)) of Stirling's correction
// delta(z) = ln Gamma(z) - (z - 1/2) ln z + z - ln sqrt(2 pi)
// = sum_k B_2k / (2k (2k - 1) z^(2k-1)), k = 1 to 8. The first term left
// out, B_18 / (18 17 z^17), is below 2e-18 from z = 10 up.
constexpr double kStirling[8] = {1.0 / 12.0,   -1.0 / 360.0,      1.0 / 1260.0, -1.0 / 1680.0,
                                 1.0 / 1188.0, -691.0 / 360360.0, 1.0 / 156.0,  -3617.0 / 122400.0};

// Continued-fraction terms at most: near the middle of the distribution the
// fraction needs a multiple of the square root of the larger shape
// parameter, a few thousand for parameters of 10^7.
constexpr int kMaxTerms = 100000;
// A term that changes the fraction by less than this ends it: two units in
// the last place of 1.
constexpr double kFractionTolerance = 0x1p-51;
// Stand-in for a denominator that vanished in the fraction's recurrence.
constexpr double kTiny = 1e-300;

// Newton's steps at most in the quantile's search, and the relative step
// that ends it.
constexpr int kMaxSteps = 400;
constexpr double kStepTolerance = 0x1p-48;

/// Stirling's correction delta(z) for z >= kLarge.
double stirling_correction(double z) {
  const double w = 1.0 / (z * z);
  double sum = kStirling[7];
  for (int k = 6; k >= 0; --k) sum = kStirling[k] + w * sum;
  return sum / z;
}

/// ln(1 + u) - u for u > -1, with its relative accuracy for small u, given
/// also `one_plus` = 1 + u as accurately as the caller has it (which matters
/// near u = -1). With s = u / (2 + u), ln(1 + u) = 2 atanh s = 2s + 2s T,
/// T = s^2/3 + s^4/5 + ..., and u - 2s = u s, so the difference is
/// s (2T - u) with no cancellation.
double log1p_minus(double u, double one_plus) {
  if (u <= -0.5 || u >= 1.0) return detmath::log(one_plus) - u;
  const double s = u / (2.0 + u);
  const double z = s * s;
  double power = z;
  double t = 0.0;
  for (int k = 1;; ++k) {
    const double term = power / (2.0 * k + 1.0);
    const double next = t + term;
    if (next == t) break;
    t = next;
    power *= z;
  }
  return s * (2.0 * t - u);
}

/// ln(1 + u) for u > -1.
double log1p(double u) {
  if (u <= -0.5 || u >= 1.0) return detmath::log(1.0 + u);
  return u + log1p_minus(u, 1.0 + u);
}

/// c x - a with the product taken exactly (Veltkamp's split of both
/// factors into halves whose products are exact, Dekker's sum of them), so
/// that the difference keeps its digits when c x is close to a.
double exact_product_minus(double c, double x, double a) {
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  auto split = [](double v, double& hi, double& lo) {
    const double t = kSplit * v;
    hi = t - (t - v);
    lo = v - hi;
  };
  double c_hi = 0.0;
  double c_lo = 0.0;
  double x_hi = 0.0;
  double x_lo = 0.0;
  split(c, c_hi, c_lo);
  split(x, x_hi, x_lo);
  const double p = c * x;
  const double err = ((c_hi * x_hi - p) + c_hi * x_lo + c_lo * x_hi) + c_lo * x_lo;
  return (p - a) + err;
}

/// ln Gamma(t) - ln Gamma(s + t) for t >= kLarge, s > 0: by Stirling's
/// formula for both, -(t - 1/2) ln(1 + s/t) - s ln(s + t) + s +
/// delta(t) - delta(s + t), whose large parts do not cancel.
double log_gamma_ratio(double s, double t) {
  return ((s - (t - 0.5) * log1p(s / t)) - s * detmath::log(s + t)) +
         (stirling_correction(t) - stirling_correction(s + t));
}

/// ln B(a, b) with one of a, b below kLarge.
double log_beta_small(double a, double b) {
  if (a < kLarge && b < kLarge) return (log_gamma(a) + log_gamma(b)) - log_gamma(a + b);
  const double s = a < b ? a : b;
  const double t = a < b ? b : a;
  return log_gamma(s) + log_gamma_ratio(s, t);
}

/// ln B(a, b): with both parameters large, by Stirling's formula,
/// ln sqrt(2 pi) - ln sqrt(a + b) + (a - 1/2) ln(a / (a + b)) +
/// (b - 1/2) ln(b / (a + b)) + delta(a) + delta(b) - delta(a + b).
double log_beta_any(double a, double b) {
  if (a < kLarge || b < kLarge) return log_beta_small(a, b);
  const double c = a + b;
  const double powers = (a - 0.5) * detmath::log(a / c) + (b - 0.5) * detmath::log(b / c);
  const double correction =
      (stirling_correction(a) + stirling_correction(b)) - stirling_correction(c);
  return ((kLogSqrtTwoPi - 0.5 * detmath::log(c)) + powers) + correction;
}

/// ln(x^a (1-x)^b / B(a, b)) for 0 < x < 1.
///
/// With both parameters large, Stirling's formula for B(a, b) turns it into
/// a phi(w/a) + b phi(-w/b) + ln sqrt(a b / (a + b)) - ln sqrt(2 pi)
/// - (delta(a) + delta(b) - delta(a + b)), phi(u) = ln(1 + u) - u and
/// w = (a + b) x - a: x / x0 = 1 + w/a and (1 - x) / (1 - x0) = 1 - w/b
/// about the mode x0 = a / (a + b), where the first-order terms a (w/a) and
/// b (-w/b) cancel exactly. Both phi terms are at most 0, so nothing
/// cancels and the error stays a few units of the result's size.
double log_front(double a, double b, double x) {
  if (a >= kLarge && b >= kLarge) {
    const double c = a + b;
    const double w = exact_product_minus(c, x, a);
    const double spread = 0.5 * detmath::log(a / c * b);
    const double correction =
        (stirling_correction(a) + stirling_correction(b)) - stirling_correction(c);
    // 1 + w/a = c x / a and 1 - w/b = c (1 - x) / b, where 1 - x is exact
    // whenever the second is below 1/2.
    const double mode_a = log1p_minus(w / a, c * x / a);
    const double mode_b = log1p_minus(-w / b, c * (1.0 - x) / b);
    return ((a * mode_a + b * mode_b) + (spread - kLogSqrtTwoPi)) - correction;
  }
  return (a * detmath::log(x) + b * log1p(-x)) - log_beta_small(a, b);
}

/// The continued fraction K of I_x(a, b) = x^a (1-x)^b / (a B(a, b) K),
/// K = 1 + d1/(1 + d2/(1 + ...)), d_(2m) = m (b - m) x / ((a + 2m - 1)(a + 2m)),
/// d_(2m+1) = -(a + m)(a + b + m) x / ((a + 2m)(a + 2m + 1)), in its even part:
/// K = E0 - F1/(E1 - F2/(E2 - ...)), E0 = 1 + d1, Em = 1 + d_(2m) + d_(2m+1),
/// Fm = d_(2m-1) d_(2m), by the modified Lentz recurrence. It converges fast
/// for x below (a + 1) / (a + b + 2); an integer b ends it exactly at F_b = 0.
///
/// The fraction is taken at z = x (p = a, q = b) or, for the other tail
/// I_(1-x)(b, a), at z = 1 - x (p = b, q = a); w = 1 - z, and `x` is the
/// argument as given, exact where 1 - x is not. Near the middle of a large
/// distribution the E's are small differences: each is formed so that the
/// argument enters exactly, E0 (p + 1) = (p + 1) w - (q - 1) z by an exact
/// product and Em = w + z Gm, Gm = 1 + A_m - B_m from d_(2m) = A_m z,
/// d_(2m+1) = -B_m z with 1 - B_m over one denominator.
double fraction(double p, double q, double x, bool swapped) {
  const double z = swapped ? 1.0 - x : x;
  const double w = swapped ? x : 1.0 - x;
  // (p + 1) w - (q - 1) z = (p + q) x - (q - 1) for z = 1 - x, and
  // (p + 1) - (p + q) x for z = x.
  const double e0 =
      swapped ? exact_product_minus(p + q, x, q - 1.0) : -exact_product_minus(p + q, x, p + 1.0);
  double f = e0 / (p + 1.0);
  if (std::fabs(f) < kTiny) f = kTiny;
  double c = f;
  double d = 0.0;
  for (int m = 1; m <= kMaxTerms; ++m) {
    const double md = m;
    // d_(2m-1) and d_(2m) over z.
    const double b_prev =
        ((p + md - 1.0) * (p + q + md - 1.0)) / ((p + 2.0 * md - 2.0) * (p + 2.0 * md - 1.0));
    const double a_m = (md * (q - md)) / ((p + 2.0 * md - 1.0) * (p + 2.0 * md));
    // 1 - B_m = ((p + 2m)(p + 2m + 1) - (p + m)(p + q + m)) / ((p + 2m)(p + 2m + 1)).
    const double one_minus_b = (p * (2.0 * md + 1.0 - q) + md * (3.0 * md + 2.0 - q)) /
                               ((p + 2.0 * md) * (p + 2.0 * md + 1.0));
    const double e = w + z * (one_minus_b + a_m);
    // -F_m = -d_(2m-1) d_(2m) = B_(m-1) A_m z^2.
    const double minus_f = (b_prev * z) * (a_m * z);
    d = e + minus_f * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = e + minus_f / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double delta = c * d;
    f *= delta;
    if (std::fabs(delta - 1.0) <= kFractionTolerance) break;
  }
  return f;
}

/// Both tails at 0 < x < 1 with their logarithms and that of the factor in
/// front, for the quantile's Newton steps.
struct TailValues {
  BetaTails tails;
  double log_lower = 0.0;
  double log_upper = 0.0;
  double log_front = 0.0;
};

TailValues tails_inside(double a, double b, double x) {
  TailValues v;
  v.log_front = log_front(a, b, x);
  if (x * (a + b + 2.0) < a + 1.0) {
    v.log_lower = (v.log_front - detmath::log(a)) - detmath::log(fraction(a, b, x, false));
    v.tails.lower = detmath::exp(v.log_lower);
    v.tails.upper = 1.0 - v.tails.lower;
    v.log_upper = log1p(-v.tails.lower);
  } else {
    // I_x(a, b) = 1 - I_(1-x)(b, a); the factor in front is the same.
    v.log_upper = (v.log_front - detmath::log(b)) - detmath::log(fraction(b, a, x, true));
    v.tails.upper = detmath::exp(v.log_upper);
    v.tails.lower = 1.0 - v.tails.upper;
    v.log_lower = log1p(-v.tails.upper);
  }
  return v;
}

/// A point inside (lo, hi): the middle, or the geometric middle when the
/// bracket spans more than a factor 4, so that a quantile near 0 is reached
/// in a number of steps that grows with its exponent, not its size.
double split_bracket(double lo, double hi) {
  if (lo == 0.0) return hi * 0x1p-8;
  if (hi > 4.0 * lo) return std::sqrt(lo * hi);
  return lo + 0.5 * (hi - lo);
}

}  // namespace

double log_gamma(double x) {
  assert(x > 0.0);
  if (x >= kLarge) {
    return ((x - 0.5) * detmath::log(x) - x) + (kLogSqrtTwoPi + stirling_correction(x));
  }
  // Gamma(x) = Gamma(x + n) / (x (x + 1) ... (x + n - 1)) with x + n >= 10.
  double product = 1.0;
  double z = x;
  while (z < kLarge) {
    product *= z;
    z += 1.0;
  }
  return log_gamma(z) - detmath::log(product);
}

BetaTails incomplete_beta(double a, double b, double x) {
  assert(a > 0.0 && b > 0.0 && x >= 0.0 && x <= 1.0);
  if (x <= 0.0) return {0.0, 1.0};
  if (x >= 1.0) return {1.0, 0.0};
  return tails_inside(a, b, x).tails;
}

double beta_quantile(double a, double b, double p, Tail tail) {
  assert(a >= 1.0 && b >= 1.0 && p > 0.0 && p < 1.0);
  const bool lower = tail == Tail::lower;
  const double target = detmath::log(p);
  // g(x) = ln(tail at x) - ln p rises with x for the lower tail and falls
  // for the upper. For a, b >= 1 the density is log-concave, and so are
  // both tails: g is concave, and Newton's steps from the side where g < 0
  // approach the root without passing it.
  double lo = 0.0;
  double hi = 1.0;
  // The tail's leading term bounds it from above: I_x <= x^a / (a B(a, b)),
  // 1 - I_x <= (1-x)^b / (b B(a, b)). Where that bound equals p the tail is
  // at most p: a start on the side that Newton's steps approach from.
  const double log_beta = log_beta_any(a, b);
  double x = 0.0;
  if (lower) {
    x = detmath::exp((target + detmath::log(a) + log_beta) / a);
  } else {
    x = 1.0 - detmath::exp((target + detmath::log(b) + log_beta) / b);
  }
  if (!(x > lo && x < hi)) x = a / (a + b);

  for (int step = 0; step < kMaxSteps; ++step) {
    const TailValues v = tails_inside(a, b, x);
    const double g = (lower ? v.log_lower : v.log_upper) - target;
    if (g == 0.0) return x;
    if ((g < 0.0) == lower) {
      lo = x;
    } else {
      hi = x;
    }
    // d ln I / dx = density / I, density = front / (x (1 - x)).
    const double slope =
        detmath::exp(v.log_front - (lower ? v.log_lower : v.log_upper)) / (x * (1.0 - x));
    double next = x - (lower ? g : -g) / slope;
    if (!(next > lo && next < hi)) next = split_bracket(lo, hi);
    if (std::fabs(next - x) <= kStepTolerance * x || next == lo || next == hi) return next;
    x = next;
  }
  return x;
}

ProportionInterval clopper_pearson(std::int64_t hits, std::int64_t trials, double error) {
  assert(trials >= 1 && hits >= 0 && hits <= trials && error > 0.0 && error < 1.0);
  const auto x = static_cast<double>(hits);
  const auto n = static_cast<double>(trials);
  const double half = 0.5 * error;
  ProportionInterval interval;
  interval.lower = hits == 0 ? 0.0 : beta_quantile(x, n - x + 1.0, half, Tail::lower);
  interval.upper = hits == trials ? 1.0 : beta_quantile(x + 1.0, n - x, half, Tail::upper);
  return interval;
}

}  // namespace numeric
