// The double-precision beta distribution against Boost.Math as the outside
// reference: ln Gamma, both tails of the incomplete beta function where the
// distribution has its mass and far in its tails, their quantiles, and the
// Clopper-Pearson interval for run counts up to 10^6, including no hit and
// every trial a hit.
#include "numeric/clopper_pearson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/math/distributions/beta.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/gamma.hpp>

namespace {

double relative_error(double got, double want) {
  if (want == 0.0) return got == 0.0 ? 0.0 : INFINITY;
  return std::fabs(got - want) / std::fabs(want);
}

/// Shape parameters: small, unequal, non-integer, and the sizes that a
/// run count of 10^5 or 10^6 gives the interval, with few or many hits.
struct Shape {
  double a;
  double b;
};
const Shape kShapes[] = {{1, 1},     {1, 10},      {2, 3},         {2.5, 7},  {9.5, 10.5},
                         {10, 10},   {30, 1},      {1, 1e5},       {3, 1e5},  {50, 1e5},
                         {1e5, 1e5}, {1e5, 2},     {1, 1e6},       {10, 1e6}, {12, 1e6},
                         {1e3, 1e6}, {5e4, 9.5e5}, {5e5, 5e5 + 1}, {1e6, 1},  {1e6, 30}};

// Tail probabilities: far out (as far as Boost's quantiles reach for every
// shape here), the levels of the interval, and the middle.
const double kLevels[] = {1e-60, 1e-15, 1e-8, 1e-3, 0.025, 0.1, 0.3, 0.5};

std::string describe(const Shape& s) {
  return "a = " + std::to_string(s.a) + ", b = " + std::to_string(s.b);
}

TEST(LogGamma, MatchesBoost) {
  for (const double x :
       {1e-3, 0.5, 1.0, 1.5, 2.0, 3.0, 5.5, 9.999, 10.0, 12.3, 100.0, 1e3, 1e5, 1e6 + 0.5, 1e7}) {
    SCOPED_TRACE(x);
    const double want = boost::math::lgamma(x);
    EXPECT_LE(std::fabs(numeric::log_gamma(x) - want), 4e-15 * std::max(1.0, std::fabs(want)));
  }
}

// At points where either tail is each level, and at the mode, where the
// fraction converges slowest: both to 1e-13 relative, however small.
TEST(IncompleteBeta, BothTailsMatchBoost) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(describe(s));
    std::vector<double> points = {s.a / (s.a + s.b), (s.a + 1.0) / (s.a + s.b + 2.0)};
    for (const double level : kLevels) {
      points.push_back(boost::math::ibeta_inv(s.a, s.b, level));
      points.push_back(boost::math::ibetac_inv(s.a, s.b, level));
    }
    for (const double x : points) {
      if (x <= 0.0 || x >= 1.0) continue;
      SCOPED_TRACE(x);
      const numeric::BetaTails got = numeric::incomplete_beta(s.a, s.b, x);
      const double lower = boost::math::ibeta(s.a, s.b, x);
      const double upper = boost::math::ibetac(s.a, s.b, x);
      EXPECT_LE(relative_error(got.lower, lower), 1e-13);
      EXPECT_LE(relative_error(got.upper, upper), 1e-13);
    }
  }
  const numeric::BetaTails at0 = numeric::incomplete_beta(3, 4, 0.0);
  const numeric::BetaTails at1 = numeric::incomplete_beta(3, 4, 1.0);
  EXPECT_EQ(at0.lower, 0.0);
  EXPECT_EQ(at0.upper, 1.0);
  EXPECT_EQ(at1.lower, 1.0);
  EXPECT_EQ(at1.upper, 0.0);
}

TEST(BetaQuantile, BothTailsMatchBoost) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(describe(s));
    for (const double level : kLevels) {
      SCOPED_TRACE(level);
      EXPECT_LE(relative_error(numeric::beta_quantile(s.a, s.b, level, numeric::Tail::lower),
                               boost::math::ibeta_inv(s.a, s.b, level)),
                1e-13);
      EXPECT_LE(relative_error(numeric::beta_quantile(s.a, s.b, level, numeric::Tail::upper),
                               boost::math::ibetac_inv(s.a, s.b, level)),
                1e-13);
    }
  }
}

// The interval at the level of look r of the early stop, 0.01 / (r (r + 1)),
// and at 95 %, for hit counts from none to all.
TEST(ClopperPearson, MatchesBoostBetaQuantiles) {
  using boost::math::beta_distribution;
  for (const std::int64_t r : {1, 2, 3, 10, 100, 331, 1000, 100000, 1000000}) {
    for (const std::int64_t x :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, r / 20, r / 2, r - 1, r}) {
      if (x < 0 || x > r) continue;
      for (const double error :
           {0.05, 0.01 / (static_cast<double>(r) * static_cast<double>(r + 1))}) {
        SCOPED_TRACE("x = " + std::to_string(x) + " of " + std::to_string(r) + ", error " +
                     std::to_string(error));
        const numeric::ProportionInterval got = numeric::clopper_pearson(x, r, error);
        const auto hits = static_cast<double>(x);
        const auto runs = static_cast<double>(r);
        if (x == 0) {
          EXPECT_EQ(got.lower, 0.0);
        } else {
          const beta_distribution<> low(hits, runs - hits + 1.0);
          EXPECT_LE(relative_error(got.lower, quantile(low, error / 2)), 1e-13);
        }
        if (x == r) {
          EXPECT_EQ(got.upper, 1.0);
        } else {
          const beta_distribution<> high(hits + 1.0, runs - hits);
          EXPECT_LE(relative_error(got.upper, quantile(complement(high, error / 2))), 1e-13);
        }
        EXPECT_LE(got.lower, hits / runs);
        EXPECT_GE(got.upper, hits / runs);
      }
    }
  }
}

}  // namespace
