#include "numeric/betai.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "runtime/run_stop.h"
#include "support/run_stop_capture.h"

namespace {

// Distance from |v| to the next float up.
double ulp(float v) {
  v = std::abs(v);
  return std::nextafter(v, std::numeric_limits<float>::infinity()) - v;
}

TEST(Betai, KnownValues) {
  struct Case {
    float a, b, x;
    double expected;
  };
  const Case cases[] = {
      {2.5f, 7.0f, 0.0f, 0.0},
      {2.5f, 7.0f, 1.0f, 1.0},
      {300.0f, 0.5f, 0.0f, 0.0},
      {300.0f, 0.5f, 1.0f, 1.0},
      {1.0f, 1.0f, 0.3f, 0.3},
      {2.0f, 3.0f, 0.4f, 0.5248},  // at least 2 successes in 4 trials, p = 0.4
      {1.0f, 10.0f, 0.05f, 1.0 - std::pow(0.95, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b) + ", " + std::to_string(c.x));
    const numeric::BetaiResult result = numeric::betai(c.a, c.b, c.x);
    EXPECT_NEAR(result.value, c.expected, 1e-6);
    EXPECT_FALSE(result.bad_argument);
    EXPECT_FALSE(result.out_of_terms);
  }
}

TEST(Betai, MirroredArgumentsAddToOne) {
  // Small shapes: the log-gamma values, and with them the rounding they
  // carry, stay small. x and 1 - x are both exact in single precision.
  struct Case {
    float a, b, x;
  };
  const Case cases[] = {
      {2.0f, 3.0f, 0.25f}, {5.0f, 1.5f, 0.75f}, {2.0f, 7.0f, 0.375f}, {7.0f, 7.0f, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b) + ", " + std::to_string(c.x));
    const double sum = static_cast<double>(numeric::betai(c.a, c.b, c.x).value) +
                       numeric::betai(c.b, c.a, 1.0f - c.x).value;
    EXPECT_NEAR(sum, 1.0, 1e-6);
  }
}

// The binomial tails permci asks for: whole-number shapes k and N - k + 1 at
// x = 0.05. Each of lgseries(a + b), lgseries(a), lgseries(b) and their
// partial difference is rounded to single precision, which puts up to half
// a unit of each into the exponent of the front factor and so, relatively,
// into the tail it scales; the continued fraction adds at most its stopping
// tolerance, and the final rounding half a unit of 1.
TEST(Betai, AgreesWithBoostOnBinomialTails) {
  const double x = 0.05f;
#if defined(__SANITIZE_ADDRESS__)
  const int counts[] = {1, 2, 3, 10, 57, 100, 250, 999};
#else
  const int counts[] = {1, 2, 3, 10, 57, 100, 250, 999, 1000, 2500, 4000};
#endif
  for (const int n : counts) {
    int out_of_terms = 0;
    for (int k = 1; k <= n; ++k) {
      const auto a = static_cast<float>(k);
      const auto b = static_cast<float>(n - k + 1);
      const double expected = boost::math::ibeta(static_cast<double>(a), static_cast<double>(b), x);
      const float lab = numeric::lgseries(a + b);
      const float la = numeric::lgseries(a);
      const double exponent_error = 0.5 * (ulp(lab) + ulp(la) + ulp(numeric::lgseries(b)) +
                                           ulp(static_cast<float>(static_cast<double>(lab) - la)));
      const double tail = std::min(expected, 1.0 - expected);
      const double tol = tail * (exponent_error + 3.0e-7) + 0x1p-24;
      const numeric::BetaiResult result = numeric::betai(a, b, 0.05f);
      ASSERT_NEAR(result.value, expected, tol) << "N = " << n << ", k = " << k;
      ASSERT_FALSE(result.bad_argument);
      out_of_terms += result.out_of_terms ? 1 : 0;
    }
    EXPECT_EQ(out_of_terms, 0) << "N = " << n;
  }
}

// What the caller is to pause for, and the stop it is to raise after the
// pauses. An x outside [0, 1] goes on into the logarithm of x or 1 - x.
// Near the switch point with shapes of 1e5 the fraction needs some hundreds
// of terms, on either side of it.
TEST(Betai, ReportsItsPausesAndTheStopAfterThem) {
  struct Case {
    float a, b, x;
    bool bad_argument, out_of_terms;
    std::string error_line;  // of the stop handed back; empty: none
  };
  const Case cases[] = {
      {2.0f, 3.0f, 1.5f, true, false, "*ERR* LI-01 argument must be greater than zero"},
      {2.0f, 3.0f, -0.5f, true, false, "*ERR* LI-01 argument must be greater than zero"},
      {1.0e5f, 1.0e5f, 0.4999f, false, true, ""},
      {1.0e5f, 1.0e5f, 0.5001f, false, true, ""},
      {1.0e5f, 1.0e5f, 0.45f, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b) + ", " + std::to_string(c.x));
    const numeric::BetaiResult result = numeric::betai(c.a, c.b, c.x);
    EXPECT_EQ(result.bad_argument, c.bad_argument);
    EXPECT_EQ(result.out_of_terms, c.out_of_terms);
    EXPECT_EQ(result.stop ? result.stop->error_line() : "", c.error_line);
    if (result.stop) {
      EXPECT_EQ(result.stop->status(), runtime::kExitFailed);
    } else {
      EXPECT_TRUE(std::isfinite(result.value));
    }
  }
}

TEST(Betai, StopsThatNoPauseComesBeforeAreRaised) {
  // A shape whose log-gamma takes the logarithm of a negative number.
  const runtime::RunStop stop = stop_of([] { numeric::betai(-6.0f, 3.0f, 0.5f); });
  EXPECT_EQ(stop.error_line(), "*ERR* LI-01 argument must be greater than zero");
}

TEST(Betacont, ReturnsTheLastApproximationWhenHundredTermsDoNotSuffice) {
  const numeric::FractionResult capped = numeric::betacont(1.0e5f, 1.0e5f, 0.4999f);
  EXPECT_TRUE(capped.out_of_terms);
  EXPECT_TRUE(std::isfinite(capped.value));
  const numeric::FractionResult settled = numeric::betacont(2.0f, 3.0f, 0.25f);
  EXPECT_FALSE(settled.out_of_terms);
  // I_x(2, 3) = 1 - (1-x)^3 (1 + 3x) = fraction x^2 (1-x)^3 / (2 B(2, 3)),
  // and B(2, 3) = 1/12.
  EXPECT_NEAR(settled.value, (1.0 - 0.421875 * 1.75) / (6.0 * 0.0625 * 0.421875), 1e-6);
}

TEST(Lgseries, KnownValues) {
  struct Case {
    float x;
    double expected, tol;
  };
  const Case cases[] = {
      {1.0f, 0.0, 1e-10},      {2.0f, 0.0, 1e-10},      {3.0f, 0.6931472, 1e-7},
      {10.0f, 12.80183, 1e-5}, {0.5f, 0.5723649, 1e-7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x));
    EXPECT_NEAR(numeric::lgseries(c.x), c.expected, c.tol);
  }
}

TEST(Lgseries, AgreesWithBoostLgamma) {
  // Whole numbers, as permci passes them, and a grid of fractions from 0.05.
  auto check = [](float x) {
    const double expected = boost::math::lgamma(static_cast<double>(x));
    const double tol = std::max(2.0 * ulp(static_cast<float>(expected)), 1e-9);
    EXPECT_NEAR(numeric::lgseries(x), expected, tol) << "x = " << x;
  };
  for (int i = 1; i <= 10000; ++i) check(static_cast<float>(i));
  for (int i = 0; i < 4000; ++i) check(static_cast<float>(0.05 + 0.0625 * i));
}

}  // namespace
