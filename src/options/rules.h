#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/capacity.h"
#include "input/trait_sets.h"

namespace options {

/// The limits a run's answers must respect: the dialogue's are the
/// capacities; another front end may pass others.
using Limits = cap::Limits;

/// What a value may be, and the one line that refuses any other.
template <class T>
struct Rule {
  std::function<bool(T)> allowed;
  std::string refusal;
};

/// The number of traits in the trait file: 1 to the limit.
Rule<std::int32_t> trait_count_rule(const Limits& limits);
/// The size of the significance set: 1 to the limit.
Rule<std::int32_t> significance_size_rule(const Limits& limits);
/// The size of the conditioning set, given G significance traits: at most
/// the room the limit leaves. A negative size is allowed and counts as 0.
Rule<std::int32_t> conditioning_size_rule(const Limits& limits, std::int32_t G);
/// A column number of a set: a trait from 1 to T that `usable` marks, one
/// whose values are not all equal.
Rule<std::int32_t> column_rule(std::int32_t T, const input::UsableTraits& usable);
/// The number of quadrats told: 1 to the limit.
Rule<std::int32_t> quadrat_count_rule(const Limits& limits);
/// The tolerance of every fit: finite and below 1.
Rule<float> tolerance_rule();
/// The number of permutation runs: 1 or more.
Rule<std::int32_t> permutation_runs_rule();
/// The pass cap of iterative scaling: 1 or more.
Rule<std::int32_t> max_passes_rule();
/// The seed of a test as given: any whole number but 0 and the lowest.
Rule<std::int32_t> seed_rule();
/// The seed of the random stream that the seed `seed` draws: a positive
/// seed s draws the stream of -s, so the seeds s and -s are one stream.
std::int32_t stream_seed(std::int32_t seed);
/// The level an early stop decides against: between 0 and 1.
Rule<double> alpha_rule();

}  // namespace options
