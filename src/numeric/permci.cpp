#include "numeric/permci.h"

#include "numeric/betai.h"

namespace numeric {
namespace {

constexpr float kLevel = 0.05f;
// Each tail of a two-sided 95% interval.
constexpr float kTail = 0.025f;

// P(X >= k) for X ~ Binomial(n, 0.05), through the incomplete beta function.
float upper_tail(std::int32_t k, std::int32_t n, textio::Console& console) {
  return betai(static_cast<float>(k), static_cast<float>(n - k + 1), kLevel, console);
}

}  // namespace

// Runs once per run: about n_runs evaluations of betai in all.
PermLimits permci(std::int32_t n_runs, textio::Console& console) {
  // Smallest count j with P(X <= j) > 0.025, found as k = j + 1 from below.
  std::int32_t k = 1;
  for (; k <= n_runs; ++k) {
    const float lower_tail = static_cast<float>(1.0 - upper_tail(k, n_runs, console));
    if (lower_tail > kTail) break;
  }
  const float lower = static_cast<float>(static_cast<double>(k - 1) / n_runs);

  // Largest count k with P(X >= k) > 0.025, from above; k + 1 is the first
  // count whose upper tail is at most 0.025.
  k = n_runs;
  for (; k >= 1; --k) {
    if (upper_tail(k, n_runs, console) > kTail) break;
  }
  const float upper = static_cast<float>(static_cast<double>(k + 1) / n_runs);
  return {lower, upper};
}

}  // namespace numeric
