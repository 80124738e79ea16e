#pragma once

#include <span>

namespace numeric {

/// The squared Pearson correlation of x and y (equal lengths), with
/// single-precision sums. An empty or constant series gives NaN (0/0).
float rsquare(std::span<const float> x, std::span<const double> y);

}  // namespace numeric
