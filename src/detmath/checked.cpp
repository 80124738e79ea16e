#include "detmath/checked.h"

#include <cmath>

#include "detmath/exp_log.h"
#include "runtime/run_stop.h"

// Verbatim: the error texts (LI-01, LI-03, LI-04, KO-02) are the
// program's own; never corrected.

namespace detmath {

double ln(double x) {
  if (!(x >= 0.0)) runtime::error_stop("LI-01", "argument must be greater than zero");
  if (x == 0.0) runtime::error_stop("LI-04", "argument(s) must not be zero");
  return log(x);
}

double expo(double x) {
  if (x > kExpLimit) runtime::error_stop("KO-02", "floating-point overflow");
  return exp(x);
}

// The square root is correctly rounded by IEEE 754 itself, so the library's
// is already the same on every processor.
double root(double x) {
  if (x < 0.0) runtime::error_stop("LI-03", "argument must not be negative");
  return std::sqrt(x);
}

}  // namespace detmath
