#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace numeric {

/// Lower and upper 95% limits of a p-value estimated from a run count.
struct PermLimits {
  float lower;
  float upper;
};

/// The limits, and the pauses their incomplete beta functions asked for.
struct PermciResult {
  PermLimits limits;
  /// One message per pause, in the order of the evaluations; empty unless a
  /// continued fraction runs out of terms, which first happens at 20038 runs.
  std::vector<std::string_view> pauses;
};

/// The 95% limits of a permutation p-value estimated from `n_runs` runs when
/// the true value is 0.05: count bounds of Binomial(n_runs, 0.05) divided by
/// n_runs, not clipped to [0, 1]. n_runs = 0 gives NaN and +inf.
PermciResult permci(std::int32_t n_runs);

}  // namespace numeric
