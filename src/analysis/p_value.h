#pragma once

#include <cstdint>

namespace analysis {

/// The p-value of a permutation test with `at_least` of its `runs` runs at
/// or above the observed statistic: (at_least + 1) / (runs + 1), the
/// observed data counted as one of the permutations, so it is never 0 and
/// holds its level.
inline double permutation_p_value(std::int64_t at_least, std::int64_t runs) {
  return static_cast<double>(at_least + 1) / (static_cast<double>(runs) + 1.0);
}

}  // namespace analysis
