/*
 * Forwards exponential and logarithm calls straight to the detmath cores.
 */
#include "textio/detmath.h"

namespace textio {

double fixed_exp(double x) { return detmath::exp_core(x); }

double fixed_log(double x) { return detmath::log_core(x); }

}  // namespace textio
