#include "numeric/betai.h"

#include <array>
#include <cmath>

#include "detmath/checked.h"

// betai and betacont keep every variable in single precision and evaluate
// each formula in double precision, rounding once on assignment; the
// confidence limits built on them compare the results with 0.025 exactly.

namespace numeric {
namespace {

// Continued-fraction terms before giving up. Near the switch point the terms
// needed grow like the square root of the larger shape parameter; at the
// x = 0.05 of the confidence limits, the tails for up to 20000 runs all
// settle within the cap.
constexpr int kMaxTerms = 100;
// Relative change at which the fraction counts as converged: a little above
// the single-precision rounding unit 2^-23 = 1.19e-7.
constexpr float kTolerance = 3.0e-7f;

// Lanczos coefficients for gamma = 5 and six terms, with sqrt(2 pi) as the
// scale; relative error below 2e-10 for every x > 0 when applied at x - 1.
constexpr std::array<double, 6> kLanczos = {76.18009173,  -86.50532033,   24.01409822,
                                            -1.231739516, 0.120858003e-2, -0.536382e-5};
constexpr double kSqrtTwoPi = 2.50662827465;

}  // namespace

float lgseries(float x) {
  double y = x - 1.0;
  double t = y + 5.5;
  t = (y + 0.5) * detmath::ln(t) - t;
  double series = 1.0;
  for (const double c : kLanczos) {
    y = y + 1.0;
    series = series + c / y;
  }
  return static_cast<float>(t + detmath::ln(kSqrtTwoPi * series));
}

FractionResult betacont(float a, float b, float x) {
  // Forward recurrence of the convergents' numerator (a*) and denominator
  // (b*), divided by the newest denominator at every step so that neither
  // overflows; bz is then 1 and az the current convergent.
  float am = 1.0f;
  float bm = 1.0f;
  float az = 1.0f;
  const float qab = static_cast<float>(static_cast<double>(a) + b);
  const float qap = static_cast<float>(static_cast<double>(a) + 1.0);
  const float qam = static_cast<float>(static_cast<double>(a) - 1.0);
  float bz = static_cast<float>(1.0 - static_cast<double>(qab) * x / qap);
  for (int m = 1; m <= kMaxTerms; ++m) {
    const float em = static_cast<float>(m);
    const float tem = static_cast<float>(static_cast<double>(em) + em);
    // The even step, then the odd step, of the fraction's coefficients.
    float d =
        static_cast<float>(static_cast<double>(em) * (static_cast<double>(b) - m) * x /
                           ((static_cast<double>(qam) + tem) * (static_cast<double>(a) + tem)));
    const float ap = static_cast<float>(az + static_cast<double>(d) * am);
    const float bp = static_cast<float>(bz + static_cast<double>(d) * bm);
    d = static_cast<float>(-(static_cast<double>(a) + em) * (static_cast<double>(qab) + em) * x /
                           ((static_cast<double>(a) + tem) * (static_cast<double>(qap) + tem)));
    const float app = static_cast<float>(ap + static_cast<double>(d) * az);
    const float bpp = static_cast<float>(bp + static_cast<double>(d) * bz);
    const float aold = az;
    am = static_cast<float>(static_cast<double>(ap) / bpp);
    bm = static_cast<float>(static_cast<double>(bp) / bpp);
    az = static_cast<float>(static_cast<double>(app) / bpp);
    bz = 1.0f;
    if (std::abs(static_cast<double>(az) - aold) < static_cast<double>(kTolerance) * std::abs(az)) {
      return {az, false};
    }
  }
  return {az, true};
}

namespace {

// I_x(a, b) without the check of x; notes a fraction that ran out of terms.
float evaluate(float a, float b, float x, bool& out_of_terms) {
  const float apb = static_cast<float>(static_cast<double>(a) + b);
  // Front factor x^a (1-x)^b / (a B(a, b)) without the division by a, taken
  // through logarithms because the powers and the beta function under- and
  // overflow long before their quotient does.
  float bt = 0.0f;
  if (x != 0.0f && x != 1.0f) {
    const float log_ratio = static_cast<float>(static_cast<double>(lgseries(apb)) - lgseries(a));
    bt = static_cast<float>(detmath::expo(static_cast<double>(log_ratio) - lgseries(b) +
                                          a * detmath::ln(x) + b * detmath::ln(1.0 - x)));
  }
  // The fraction converges fast below the mean-like point (a+1)/(a+b+2);
  // above it, the symmetry I_x(a, b) = 1 - I_(1-x)(b, a) puts it back there.
  if (x < (static_cast<double>(a) + 1.0) / (static_cast<double>(apb) + 2.0)) {
    const FractionResult fraction = betacont(a, b, x);
    out_of_terms = fraction.out_of_terms;
    return static_cast<float>(static_cast<double>(bt) * fraction.value / a);
  }
  const float x_mirror = static_cast<float>(1.0 - x);
  const FractionResult fraction = betacont(b, a, x_mirror);
  out_of_terms = fraction.out_of_terms;
  return static_cast<float>(1.0 - static_cast<double>(bt) * fraction.value / b);
}

}  // namespace

BetaiResult betai(float a, float b, float x) {
  BetaiResult result;
  result.bad_argument = x < 0.0f || x > 1.0f;
  if (!result.bad_argument) {
    result.value = evaluate(a, b, x, result.out_of_terms);
    return result;
  }
  // Such an x reaches the logarithm of x or of 1 - x, which ends the run;
  // the stop waits in the result so that the pause can be shown before it.
  try {
    result.value = evaluate(a, b, x, result.out_of_terms);
  } catch (const runtime::RunStop& stop) {
    result.stop = stop;
  }
  return result;
}

}  // namespace numeric
