#pragma once

#include <span>

#include "common/matrix.h"

namespace maxent::detail {

/// The largest relative miss of the constraint values, from the probabilities
/// alone: max over the columns i of |sum over states j of p(j) c(j, i) -
/// targets(i)| / |targets(i)| (the miss itself for a target of 0; a miss
/// that is not a number is the largest), each sum over the states in order,
/// in double precision; 0 without columns. FitOutcome::constraint_error of
/// the scaling solvers, whose constraint values CA has found positive.
double largest_constraint_error(MatrixView<const float> table, std::span<const float> targets,
                                std::span<const double> p);

/// The same for constraint values in double precision: the exact solver's.
double largest_constraint_error(MatrixView<const float> table, std::span<const double> targets,
                                std::span<const double> p);

/// The same from the means, sum over states j in order of p(j) c(j, i),
/// already summed.
double largest_constraint_error(std::span<const double> means, std::span<const double> targets);

}  // namespace maxent::detail
