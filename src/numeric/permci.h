#pragma once

#include <cstdint>

namespace textio {
class Console;
}

namespace numeric {

/// Lower and upper 95% limits of a p-value estimated from a run count.
struct PermLimits {
  float lower;
  float upper;
};

/// The 95% limits of a permutation p-value estimated from `n_runs` runs when
/// the true value is 0.05: count bounds of Binomial(n_runs, 0.05) divided by
/// n_runs, not clipped to [0, 1]. n_runs = 0 gives NaN and +inf.
PermLimits permci(std::int32_t n_runs, textio::Console& console);

}  // namespace numeric
