/*
 * Checks the argument-checking ln, expo and root from both sides. Bad arguments must end the run
 * with a fixed error line and the failed status, while valid ones must give exactly the double of
 * detmath::log, detmath::exp or std::sqrt. Failing calls are stored as lambdas, so that stop_of
 * can run each one and hand back the stop it caused.
 */
#include "detmath/checked.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "detmath/exp_log.h"
#include "runtime/run_stop.h"
#include "support/run_stop_capture.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MathFn, DomainErrorsEndTheRunWithTheirLine) {
  struct Case {
    const char* name;
    std::function<double()> call;
    const char* line;
  };
  // NaN shares the line of the negative arguments, while both zeros have one of their own: -0.0
  // equals 0.0, so a test of the sign bit would misplace it.
  const Case cases[] = {
      {"ln(-1)", [] { return detmath::ln(-1.0); },
       "*ERR* LI-01 argument must be greater than zero"},
      {"ln(NaN)", [] { return detmath::ln(kNaN); },
       "*ERR* LI-01 argument must be greater than zero"},
      {"ln(0)", [] { return detmath::ln(0.0); }, "*ERR* LI-04 argument(s) must not be zero"},
      {"ln(-0)", [] { return detmath::ln(-0.0); }, "*ERR* LI-04 argument(s) must not be zero"},
      {"expo(above limit)",
       [] { return detmath::expo(std::nextafter(detmath::kExpLimit, 1000.0)); },
       "*ERR* KO-02 floating-point overflow"},
      {"root(-1)", [] { return detmath::root(-1.0); }, "*ERR* LI-03 argument must not be negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const runtime::RunStop stop = stop_of([&] { c.call(); });
    EXPECT_EQ(stop.error_line(), c.line);
    EXPECT_EQ(stop.status(), runtime::kExitFailed);
  }
}

TEST(MathFn, ValidArgumentsUseTheDeterministicCores) {
  for (double x : {1e-300, 0.5, 1.0, 3.0, 1e300}) {
    EXPECT_EQ(detmath::ln(x), detmath::log(x)) << x;
  }
  for (double x : {-700.0, -1.0, 0.0, 2.5, detmath::kExpLimit}) {
    EXPECT_EQ(detmath::expo(x), detmath::exp(x)) << x;
  }
  EXPECT_TRUE(std::isfinite(detmath::expo(detmath::kExpLimit)));
  // Underflow is no error: at the negative limit the result is 0 and the run goes on.
  EXPECT_EQ(detmath::expo(-detmath::kExpLimit), 0.0);
  EXPECT_EQ(detmath::root(2.0), std::sqrt(2.0));
  EXPECT_EQ(detmath::root(0.0), 0.0);
}

}  // namespace
