#include "numeric/rsquare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "support/memory_sink.h"
#include "textio/fixed_layout.h"

namespace {

// R2 as the program shows it: an F7.4 field.
std::string printed(float r2) {
  MemorySink sink;
  textio::write_fixed(sink, textio::layout("(F7.4)"), {r2});
  return sink.lines.at(0);
}

// Two faulty forms of rsquare, each wrong in one rounding step.

// Rounds every y to single precision before it enters its sum and its deviation.
float rsquare_with_y_rounded_to_float(std::span<const float> x, std::span<const double> y) {
  std::vector<double> rounded(y.begin(), y.end());
  for (double& v : rounded) v = static_cast<float>(v);
  return numeric::rsquare(x, rounded);
}

// Keeps the five running sums in double precision; the means are still rounded
// to single precision.
float rsquare_with_double_sums(std::span<const float> x, std::span<const double> y) {
  const std::size_t n = x.size();
  double sx = 0.0;
  double sy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    sx = sx + static_cast<double>(x[i]);
    sy = sy + y[i];
  }
  const auto mx = static_cast<float>(sx / static_cast<double>(n));
  const auto my = static_cast<float>(sy / static_cast<double>(n));
  double sxx = 0.0;
  double syy = 0.0;
  double sxy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = static_cast<double>(x[i]) - mx;
    const double dy = y[i] - my;
    sxx = sxx + dx * dx;
    syy = syy + dy * dy;
    sxy = sxy + dx * dy;
  }
  const double r = sxy / std::sqrt(sxx * syy);
  return static_cast<float>(r * r);
}

TEST(Rsquare, SquaredCorrelation) {
  struct Case {
    const char* name;
    std::vector<float> x;
    std::vector<double> y;
    double expected;
  };
  const Case cases[] = {
      {"three points", {1, 2, 3}, {2, 4, 7}, 25.0 / (2.0 * (38.0 / 3.0))},
      {"perfect negative", {1, 2, 3, 4}, {8, 6, 4, 2}, 1.0},
      {"fractions", {0.1f, 0.2f, 0.3f, 0.4f}, {0.1, 0.25, 0.25, 0.4}, 0.9},
      // The y deviations exist only in double precision: their sum and mean
      // round to 3 and 1, and (1e-9, 2e-9, 3e-9) against (-1, 0, 1) gives 1/7.
      {"double-precision y", {1, 2, 3}, {1 + 1e-9, 1 + 2e-9, 1 + 3e-9}, 1.0 / 7.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(numeric::rsquare(c.x, c.y), c.expected, 1e-6);
  }
}

TEST(Rsquare, PrintedR2KeepsEveryRoundingStep) {
  // y near 0.3 with deviations of a few times 1e-7, where single-precision
  // values lie 3e-8 apart: rounding a y, or the running sum of the y, to
  // single precision moves the fourth decimal of R2. The printed texts were
  // worked out apart from this code, in exact rational arithmetic of each
  // rounding step.
  struct Case {
    const char* name;
    std::vector<float> x;
    std::vector<double> y;
    const char* printed;
    float (*fault)(std::span<const float>, std::span<const double>);
  };
  const Case cases[] = {
      // Rounding y first prints 0.2212.
      {"y enters its sums and deviations unrounded",
       {3, 4, 1},
       {0.300000932, 0.300000617, 0.300000814},
       " 0.2110",
       &rsquare_with_y_rounded_to_float},
      // Double-precision sums print 0.8061.
      {"sums rounded to single precision after every term",
       {1, 2, 3},
       {0.300000268, 0.300000175, 0.300000161},
       " 0.7273",
       &rsquare_with_double_sums},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printed(numeric::rsquare(c.x, c.y)), c.printed);
    EXPECT_NE(printed(c.fault(c.x, c.y)), c.printed) << "the fixture misses the fault";
  }
}

TEST(Rsquare, NoVariationGivesNan) {
  const std::vector<float> x = {1, 1, 1};
  const std::vector<double> y = {0.2, 0.5, 0.3};
  EXPECT_TRUE(std::isnan(numeric::rsquare(x, y)));
  EXPECT_TRUE(std::isnan(numeric::rsquare({}, {})));
}

}  // namespace
