#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "numeric/random.h"

namespace numeric {

/// How the permutations of a permutation test follow its quadrats.
enum class PermuteScheme : std::uint8_t {
  /// A permutation of its own for every quadrat of every run.
  per_quadrat,
  /// One permutation per run, the same for every quadrat of the run: a
  /// species keeps one trait profile across the sites, as in the data.
  per_run,
};

/// Strata of the states 1..S: a restricted permutation moves each state
/// only within its own stratum (permutation within blocks). The strata are
/// ordered by their first state and each holds its states in state order,
/// whatever order the labels came in.
class Strata {
 public:
  /// One stratum of all `states` states: every permutation is allowed.
  explicit Strata(std::int32_t states = 0);
  /// The strata of the states 1..labels.size(): states with equal labels
  /// share a stratum.
  static Strata of_labels(std::span<const std::int32_t> labels);

  std::int32_t states() const { return static_cast<std::int32_t>(members_.size()); }
  std::size_t count() const { return starts_.size() - 1; }
  /// The states of stratum `k` (from 0), from 0, in state order.
  std::span<const std::int32_t> members(std::size_t k) const;
  /// Whether one stratum holds every state (no restriction).
  bool whole() const { return count() <= 1; }
  /// Whether some stratum holds two states or more: something to permute.
  bool movable() const;

  /// The number of distinct permutations the strata allow (the product of
  /// the factorials of their sizes), or `limit` when it is `limit` or more.
  std::int64_t distinct_permutations(std::int64_t limit) const;

  /// Fills `perm` (S entries) with a uniformly random permutation of 1..S
  /// that maps each stratum onto itself: the strata in their order, each
  /// by Fisher-Yates from the top over its states, as RandomStream::permdraw
  /// over 1..n; m - 1 deviates for a stratum of m states, none for one of
  /// one. With one stratum of all states, it is permdraw itself.
  void draw(RandomStream& stream, std::int32_t& seed, std::span<std::int32_t> perm) const;

 private:
  std::vector<std::int32_t> members_;  ///< the states stratum by stratum
  std::vector<std::size_t> starts_;    ///< where each stratum begins in members_, then the end
};

}  // namespace numeric
