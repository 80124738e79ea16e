/*
 * Instantiates the scalar exp and log from the shared lane-generic cores.
 */
#include "detmath/exp_log.h"

namespace detmath {

double exp(double x) { return exp_core(x); }

double log(double x) { return log_core(x); }

}  // namespace detmath
