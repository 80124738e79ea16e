#include "numeric/rsquare.h"

#include <cassert>
#include <cmath>
#include <cstddef>

namespace numeric {

float rsquare(std::span<const float> x, std::span<const double> y) {
  assert(x.size() == y.size());
  const std::size_t n = x.size();
  // Single-precision running sums, each term formed in double precision: a
  // double y enters its sum, and its deviation, with all its digits.
  float mx = 0.0f;
  float my = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    mx = static_cast<float>(static_cast<double>(mx) + x[i]);
    my = static_cast<float>(my + y[i]);
  }
  mx = static_cast<float>(static_cast<double>(mx) / static_cast<double>(n));
  my = static_cast<float>(static_cast<double>(my) / static_cast<double>(n));

  float sxx = 0.0f;
  float syy = 0.0f;
  float sxy = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = static_cast<double>(x[i]) - mx;
    const double dy = y[i] - my;
    sxx = static_cast<float>(sxx + dx * dx);
    syy = static_cast<float>(syy + dy * dy);
    sxy = static_cast<float>(sxy + dx * dy);
  }
  const double r = sxy / std::sqrt(static_cast<double>(sxx) * syy);
  return static_cast<float>(r * r);
}

}  // namespace numeric
