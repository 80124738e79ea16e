#include "detmath/exp_log.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace {

using detmath::kExpLimit;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Error of got against a long double reference (std::exp and std::log of a
// long double, 11 bits finer than a double), in units in the last place
// of the reference rounded to double (subnormal results count in 2^-1074).
double ulp_error(double got, long double ref) {
  double r = std::fabs(static_cast<double>(ref));
  double ulp = r < DBL_MIN ? 0x1p-1074 : std::nextafter(r, kInf) - r;
  return static_cast<double>(std::fabs((static_cast<long double>(got) - ref) / ulp));
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

TEST(FixedExp, WithinOneUlpOverWholeRange) {
  std::mt19937_64 gen(20240611);
  std::uniform_real_distribution<double> wide(-kExpLimit, kExpLimit);
  double worst = 0.0;
  for (int i = 0; i < 200000; ++i) {
    double x = wide(gen);
    // Every fourth argument is shrunk towards 0, where r is the whole x.
    if (i % 4 == 0) x = std::ldexp(x, -static_cast<int>(gen() % 60));
    double err = ulp_error(detmath::exp(x), std::exp(static_cast<long double>(x)));
    ASSERT_LT(err, 1.0) << "x = " << std::hexfloat << x;
    worst = std::max(worst, err);
  }
  EXPECT_GT(worst, 0.0);  // the sweep did compare inexact results
}

TEST(FixedExp, SubnormalResultsWithinOneUlp) {
  // e^x is subnormal for x between -kExpLimit and ln(2^-1022) = -708.396.
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> tail(-kExpLimit, -708.3964185322641);
  for (int i = 0; i < 20000; ++i) {
    double x = tail(gen);
    double got = detmath::exp(x);
    ASSERT_LT(got, DBL_MIN);
    ASSERT_LT(ulp_error(got, std::exp(static_cast<long double>(x))), 1.0)
        << "x = " << std::hexfloat << x;
  }
}

TEST(FixedExp, LimitsAndSpecialValues) {
  struct Case {
    double x;
    double expected;
  };
  const double above_limit = std::nextafter(kExpLimit, kInf);
  const double above_neg_limit = std::nextafter(-kExpLimit, kInf);
  const Case cases[] = {
      {0.0, 1.0},
      {-0.0, 1.0},
      {-kExpLimit, 0.0},  // at the negative limit: exactly 0, not
                          // subnormal
      {-800.0, 0.0},
      {-kInf, 0.0},
      {above_limit, kInf},
      {kInf, kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x = " << std::hexfloat << c.x);
    EXPECT_TRUE(same_bits(detmath::exp(c.x), c.expected)) << detmath::exp(c.x);
  }
  EXPECT_TRUE(std::isnan(detmath::exp(std::numeric_limits<double>::quiet_NaN())));

  // The limit itself still gives a finite value close to DBL_MAX, and just
  // above its negative the result is the smallest subnormals, not 0.
  double top = detmath::exp(kExpLimit);
  EXPECT_LT(top, DBL_MAX);
  EXPECT_LT(ulp_error(top, std::exp(static_cast<long double>(kExpLimit))), 1.0);
  double bottom = detmath::exp(above_neg_limit);
  EXPECT_GT(bottom, 0.0);
  EXPECT_LT(ulp_error(bottom, std::exp(static_cast<long double>(above_neg_limit))), 1.0);
}

TEST(FixedLog, WithinOneUlpForEveryPositiveDouble) {
  std::mt19937_64 gen(99);
  for (int i = 0; i < 200000; ++i) {
    // Random patterns of positive finite doubles, subnormals included.
    double x = std::bit_cast<double>(gen() >> 1);
    if (!(x < kInf)) continue;
    double err = ulp_error(detmath::log(x), std::log(static_cast<long double>(x)));
    ASSERT_LT(err, 1.0) << "x = " << std::hexfloat << x;
  }
}

TEST(FixedLog, WithinOneUlpNearOne) {
  // Close to 1 the result is tiny and relative accuracy rests on f = m - 1
  // being exact; both sides of 1 and of the sqrt 2 fold are swept.
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 100000; ++i) {
    double x = i % 2 == 0
                   ? 1.0 + std::ldexp(unit(gen), -static_cast<int>(gen() % 50))
                   : 1.4142135623730951 + std::ldexp(unit(gen), -static_cast<int>(gen() % 50));
    double err = ulp_error(detmath::log(x), std::log(static_cast<long double>(x)));
    ASSERT_LT(err, 1.0) << "x = " << std::hexfloat << x;
  }
}

TEST(FixedLog, SpecialValues) {
  struct Case {
    double x;
    double expected;
  };
  const Case cases[] = {
      {1.0, 0.0},
      {0.0, -kInf},
      {-0.0, -kInf},
      {kInf, kInf},
      {0x1p-1074, -744.4400719213812},
      {DBL_MAX, 709.782712893384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x = " << std::hexfloat << c.x);
    EXPECT_TRUE(same_bits(detmath::log(c.x), c.expected)) << std::hexfloat << detmath::log(c.x);
  }
  EXPECT_TRUE(std::isnan(detmath::log(-1.0)));
  EXPECT_TRUE(std::isnan(detmath::log(-kInf)));
  EXPECT_TRUE(std::isnan(detmath::log(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
