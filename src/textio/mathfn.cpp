#include "textio/mathfn.h"

#include <cmath>

#include "textio/detmath.h"
#include "textio/run_stop.h"

namespace textio {

double ln(double x) {
  if (!(x >= 0.0)) error_stop("LI-01", "argument must be greater than zero");
  if (x == 0.0) error_stop("LI-04", "argument(s) must not be zero");
  return fixed_log(x);
}

double expo(double x) {
  if (x > kExpLimit) error_stop("KO-02", "floating-point overflow");
  return fixed_exp(x);
}

// The square root is correctly rounded by IEEE 754 itself, so the library's
// is already the same on every processor.
double root(double x) {
  if (x < 0.0) error_stop("LI-03", "argument must not be negative");
  return std::sqrt(x);
}

}  // namespace textio
