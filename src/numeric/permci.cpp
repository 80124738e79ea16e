#include "numeric/permci.h"

#include <cassert>

#include "numeric/betai.h"
#include "runtime/interrupt.h"

namespace numeric {
namespace {

constexpr float kLevel = 0.05f;
// Each tail of a two-sided 95% interval.
constexpr float kTail = 0.025f;

// P(X >= k) for X ~ Binomial(n, 0.05), through the incomplete beta function;
// its pauses join the list.
float upper_tail(std::int32_t k, std::int32_t n, std::vector<std::string_view>& pauses) {
  // About 10^8 evaluations for 10^8 runs: a batch run's signal ends them.
  runtime::poll_interrupt();
  const BetaiResult tail = betai(static_cast<float>(k), static_cast<float>(n - k + 1), kLevel);
  // x is 0.05 here, never a bad argument (nor, with it, a stop to hand on).
  assert(!tail.bad_argument);
  if (tail.out_of_terms) pauses.push_back(kBetacontTooFewTerms);
  return tail.value;
}

}  // namespace

// Runs once per run: about n_runs evaluations of betai in all.
PermciResult permci(std::int32_t n_runs) {
  PermciResult result;
  // Smallest count j with P(X <= j) > 0.025, found as k = j + 1 from below.
  std::int32_t k = 1;
  for (; k <= n_runs; ++k) {
    const float lower_tail = static_cast<float>(1.0 - upper_tail(k, n_runs, result.pauses));
    if (lower_tail > kTail) break;
  }
  result.limits.lower = static_cast<float>(static_cast<double>(k - 1) / n_runs);

  // Largest count k with P(X >= k) > 0.025, from above; k + 1 is the first
  // count whose upper tail is at most 0.025.
  k = n_runs;
  for (; k >= 1; --k) {
    if (upper_tail(k, n_runs, result.pauses) > kTail) break;
  }
  result.limits.upper = static_cast<float>(static_cast<double>(k + 1) / n_runs);
  return result;
}

}  // namespace numeric
