#include "numeric/permci.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/math/special_functions/beta.hpp>

#include "numeric/betai.h"

namespace {

float ratio(std::int32_t count, std::int32_t n) {
  return static_cast<float>(static_cast<double>(count) / n);
}

TEST(Permci, LimitsForRunCounts) {
  struct Case {
    std::int32_t n, lower_count, upper_count;
  };
  const Case cases[] = {
      {1, 0, 2},  {2, 0, 2},    {10, 0, 3},   {50, 0, 7},     {71, 0, 9},
      {72, 1, 9}, {100, 1, 11}, {200, 4, 17}, {1000, 37, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("N = " + std::to_string(c.n));
    const numeric::PermciResult ci = numeric::permci(c.n);
    EXPECT_EQ(ci.limits.lower, ratio(c.lower_count, c.n));
    EXPECT_EQ(ci.limits.upper, ratio(c.upper_count, c.n));
    EXPECT_TRUE(ci.pauses.empty());
  }
}

// Up to 20000 runs every tail's continued fraction converges; from 20038
// runs on, some tails near the middle of the distribution run out of terms,
// one pause each, in the order they are evaluated.
TEST(Permci, PausesForEachTailWhoseFractionRunsOut) {
  struct Case {
    std::int32_t n;
    std::size_t pauses;
  };
  const Case cases[] = {{20000, 0}, {20037, 0}, {20038, 1}, {50000, 1}, {100000, 19}};
  for (const Case& c : cases) {
    SCOPED_TRACE("N = " + std::to_string(c.n));
    const numeric::PermciResult ci = numeric::permci(c.n);
    EXPECT_EQ(ci.pauses, std::vector<std::string_view>(c.pauses, numeric::kBetacontTooFewTerms));
  }
}

TEST(Permci, AgreesWithExactBinomialTails) {
  // The same searches on Boost's double-precision tails. An N whose deciding
  // tail lies within 1e-3 (relative) of 0.025 is skipped: that is well above
  // the error the single-precision log-gamma values carry at these sizes.
  const double p = 0.05f;
  auto upper_tail = [p](int k, int n) { return boost::math::ibeta(k, n - k + 1, p); };
  auto near_edge = [](double tail) { return std::abs(tail - 0.025) < 0.025e-3; };
  int compared = 0;
  for (int n = 1; n <= 300; ++n) {
    int lower = 1;
    while (lower <= n && !(1.0 - upper_tail(lower, n) > 0.025)) ++lower;
    int upper = n;
    while (upper >= 1 && !(upper_tail(upper, n) > 0.025)) --upper;
    if (near_edge(1.0 - upper_tail(lower, n)) ||
        (lower > 1 && near_edge(1.0 - upper_tail(lower - 1, n))) ||
        near_edge(upper_tail(upper, n)) || (upper < n && near_edge(upper_tail(upper + 1, n)))) {
      continue;
    }
    const numeric::PermLimits limits = numeric::permci(n).limits;
    EXPECT_EQ(limits.lower, ratio(lower - 1, n)) << "N = " << n;
    EXPECT_EQ(limits.upper, ratio(upper + 1, n)) << "N = " << n;
    ++compared;
  }
  EXPECT_GT(compared, 290);
}

TEST(Permci, EmptyAndNegativeCountsFollowTheDivision) {
  const numeric::PermLimits none = numeric::permci(0).limits;
  EXPECT_TRUE(std::isnan(none.lower));
  EXPECT_EQ(none.upper, INFINITY);

  const numeric::PermLimits negative = numeric::permci(-3).limits;
  EXPECT_EQ(negative.lower, 0.0f);
  EXPECT_TRUE(std::signbit(negative.lower));
  EXPECT_EQ(negative.upper, ratio(-2, -3));
}

}  // namespace
