#include "numeric/rsquare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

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

TEST(Rsquare, NoVariationGivesNan) {
  const std::vector<float> x = {1, 1, 1};
  const std::vector<double> y = {0.2, 0.5, 0.3};
  EXPECT_TRUE(std::isnan(numeric::rsquare(x, y)));
  EXPECT_TRUE(std::isnan(numeric::rsquare({}, {})));
}

}  // namespace
