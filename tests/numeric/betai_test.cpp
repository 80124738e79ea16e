#include "numeric/betai.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "test_console.h"
#include "runtime/run_stop.h"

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
    TestConsole console;
    EXPECT_NEAR(numeric::betai(c.a, c.b, c.x, console.get()), c.expected, 1e-6);
    EXPECT_EQ(console.shown(), "");
  }
}

TEST(Betai, MirroredArgumentsAddToOne) {
  // Small shapes: the log-gamma values, and with them the rounding they
  // carry, stay small. x and 1 - x are both exact in single precision.
  struct Case {
    float a, b, x;
  };
  const Case cases[] = {{2.0f, 3.0f, 0.25f}, {5.0f, 1.5f, 0.75f}, {2.0f, 7.0f, 0.375f}, {7.0f, 7.0f, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b) + ", " + std::to_string(c.x));
    TestConsole console;
    const double sum = static_cast<double>(numeric::betai(c.a, c.b, c.x, console.get())) +
                       numeric::betai(c.b, c.a, 1.0f - c.x, console.get());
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
    TestConsole console;
    for (int k = 1; k <= n; ++k) {
      const auto a = static_cast<float>(k);
      const auto b = static_cast<float>(n - k + 1);
      const double expected = boost::math::ibeta(static_cast<double>(a), static_cast<double>(b), x);
      const float lab = numeric::lgseries(a + b);
      const float la = numeric::lgseries(a);
      const double exponent_error =
          0.5 * (ulp(lab) + ulp(la) + ulp(numeric::lgseries(b)) +
                 ulp(static_cast<float>(static_cast<double>(lab) - la)));
      const double tail = std::min(expected, 1.0 - expected);
      const double tol = tail * (exponent_error + 3.0e-7) + 0x1p-24;
      ASSERT_NEAR(numeric::betai(a, b, 0.05f, console.get()), expected, tol) << "N = " << n << ", k = " << k;
    }
    EXPECT_EQ(console.shown(), "") << "N = " << n;
  }
}

TEST(Betai, ArgumentOutsideUnitIntervalPausesThenStops) {
  for (const float x : {1.5f, -0.5f}) {
    SCOPED_TRACE(std::to_string(x));
    TestConsole console;
    try {
      numeric::betai(2.0f, 3.0f, x, console.get());
      ADD_FAILURE() << "no error stop";
    } catch (const runtime::RunStop& stop) {
      EXPECT_EQ(stop.error_line(), "*ERR* LI-01 argument must be greater than zero");
    }
    EXPECT_EQ(console.shown(), "bad argument X in BETAI");
  }
}

TEST(Betacont, PausesWhenHundredTermsDoNotSuffice) {
  // Near the switch point with shapes of 1e5 the fraction needs some
  // hundreds of terms.
  TestConsole console;
  const float value = numeric::betacont(1.0e5f, 1.0e5f, 0.4999f, console.get());
  EXPECT_TRUE(std::isfinite(value));
  EXPECT_EQ(console.shown(), "A or B too big, or ITMAX too small");
}

TEST(Lgseries, KnownValues) {
  struct Case {
    float x;
    double expected, tol;
  };
  const Case cases[] = {
      {1.0f, 0.0, 1e-10},       {2.0f, 0.0, 1e-10},       {3.0f, 0.6931472, 1e-7},
      {10.0f, 12.80183, 1e-5},  {0.5f, 0.5723649, 1e-7},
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
