/*
 * Checks ln, expo and root on both sides of their argument limits. A refused argument must throw a
 * RunStop carrying an exact error line and the failure status, and an accepted one must give
 * exactly the expected result.
 */
#include "textio/mathfn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "textio/detmath.h"
#include "textio/run_stop.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MathFn, DomainErrorsEndTheRunWithTheirLine) {
  struct Case {
    const char* name;
    // Wrapping the call delays it until the try block, where the stop can be caught.
    std::function<double()> call;
    const char* line;
  };
  const Case cases[] = {
      {"ln(-1)", [] { return textio::ln(-1.0); }, "*ERR* LI-01 argument must be greater than zero"},
      {"ln(NaN)", [] { return textio::ln(kNaN); },
       "*ERR* LI-01 argument must be greater than zero"},
      {"ln(0)", [] { return textio::ln(0.0); }, "*ERR* LI-04 argument(s) must not be zero"},
      {"ln(-0)", [] { return textio::ln(-0.0); }, "*ERR* LI-04 argument(s) must not be zero"},
      {"expo(above limit)", [] { return textio::expo(std::nextafter(textio::kExpLimit, 1000.0)); },
       "*ERR* KO-02 floating-point overflow"},
      {"root(-1)", [] { return textio::root(-1.0); }, "*ERR* LI-03 argument must not be negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      // Reached only when the call returns normally, which means the argument was wrongly
      // accepted.
      ADD_FAILURE() << "no stop";
    } catch (const textio::RunStop& stop) {
      EXPECT_EQ(stop.error_line(), c.line);
      EXPECT_EQ(stop.status(), textio::kExitFailed);
    }
  }
}

TEST(MathFn, ValidArgumentsUseTheDeterministicCores) {
  for (double x : {1e-300, 0.5, 1.0, 3.0, 1e300}) {
    // Exact equality is intended, since even a difference in the last bit would show that another
    // routine was used.
    EXPECT_EQ(textio::ln(x), textio::fixed_log(x)) << x;
  }
  for (double x : {-700.0, -1.0, 0.0, 2.5, textio::kExpLimit}) {
    EXPECT_EQ(textio::expo(x), textio::fixed_exp(x)) << x;
  }
  EXPECT_TRUE(std::isfinite(textio::expo(textio::kExpLimit)));
  // Underflow is no error: the result must be exactly zero.
  EXPECT_EQ(textio::expo(-textio::kExpLimit), 0.0);
  EXPECT_EQ(textio::root(2.0), std::sqrt(2.0));
  EXPECT_EQ(textio::root(0.0), 0.0);
}

}  // namespace
