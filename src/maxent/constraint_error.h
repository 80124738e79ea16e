#pragma once

#include <span>

#include "common/matrix.h"

namespace maxent::detail {

/// The largest relative miss of the constraint values, from the probabilities
/// alone: max over the columns i of |sum over states j of p(j) c(j, i) -
/// targets(i)| / |targets(i)|, each sum over the states in order, in double
/// precision; 0 without columns. FitOutcome::constraint_error of every solver.
double largest_constraint_error(MatrixView<const float> table, std::span<const float> targets,
                                std::span<const double> p);

/// The same for constraint values in double precision, the miss of a
/// constraint value of 0 taken as it is (absolute); a NaN miss is the
/// largest. The exact solver's.
double largest_constraint_error(MatrixView<const float> table, std::span<const double> targets,
                                std::span<const double> p);

}  // namespace maxent::detail
