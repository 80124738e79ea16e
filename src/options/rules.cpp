/*
 * Builds the checks for a run's answers: each function pairs a predicate with the one line shown
 * when it refuses a value. The limits are read while a rule is being made, so changing them
 * afterwards does not reach that rule. The sets are sized in order, since the room for the
 * conditioning set depends on the size of the significance set.
 */
#include "options/rules.h"

#include <cmath>

namespace options {
namespace {

std::string whole_number_from_1_to(std::int32_t most) {
  return "Please enter a whole number from 1 to " + std::to_string(most) + ".";
}

}  // namespace

Rule<std::int32_t> trait_count_rule(const Limits& limits) {
  const std::int32_t most = limits.max_traits;
  return {[most](std::int32_t t) { return t >= 1 && t <= most; }, whole_number_from_1_to(most)};
}

Rule<std::int32_t> significance_size_rule(const Limits& limits) { return trait_count_rule(limits); }

// G must already fit the limit: with a limit of 10, G = 7 leaves 3 and G = 10 leaves 0.
Rule<std::int32_t> conditioning_size_rule(const Limits& limits, std::int32_t G) {
  // The model table holds both sets together.
  const std::int32_t room = limits.max_traits - G;
  return {[room](std::int32_t n) { return n <= room; },
          "Please enter a whole number from 0 to " + std::to_string(room) +
              ", as the two sets together hold at most " + std::to_string(limits.max_traits) +
              " traits."};
}

Rule<std::int32_t> column_rule(std::int32_t T, const input::UsableTraits& usable) {
  return {[T, usable](std::int32_t column) {
            // The range is tested first, as column 0 would otherwise wrap to a huge index;
            // `usable` needs T entries.
            return column >= 1 && column <= T && usable[static_cast<std::size_t>(column - 1)];
          },
          "Please enter the column number of a trait from 1 to " + std::to_string(T) +
              " whose values are not all equal."};
}

Rule<std::int32_t> quadrat_count_rule(const Limits& limits) {
  const std::int32_t most = limits.max_quadrats;
  return {[most](std::int32_t q) { return q >= 1 && q <= most; }, whole_number_from_1_to(most)};
}

Rule<float> tolerance_rule() {
  // A tolerance of 1 or more (1e4 typed for 1e-4) would end every fit after
  // one pass and report unfitted multipliers as results.
  return {[](float t) { return std::isfinite(t) && t < 1.0F; },
          "Please enter a tolerance below 1, such as 1e-6."};
}

Rule<std::int32_t> permutation_runs_rule() {
  return {[](std::int32_t n) { return n >= 1; }, "Please enter a whole number of 1 or more."};
}

Rule<std::int32_t> max_passes_rule() { return permutation_runs_rule(); }

Rule<std::int32_t> seed_rule() {
  // The lowest 32-bit value is refused because it has no positive counterpart to pair with.
  return {[](std::int32_t s) { return s != 0 && s >= -2147483647; },
          "Please enter a whole number from -2147483647 to 2147483647 but 0 (a positive seed s "
          "draws the stream of -s)."};
}

// Negating a positive seed cannot overflow: 5 becomes -5, and -5 stays.
std::int32_t stream_seed(std::int32_t seed) { return seed > 0 ? -seed : seed; }

Rule<double> alpha_rule() {
  return {[](double a) { return a > 0.0 && a < 1.0; },
          "Please enter a level between 0 and 1, such as 0.05."};
}

}  // namespace options
