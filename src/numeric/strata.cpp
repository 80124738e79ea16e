/*
 * Groups states into strata stored as one flat member list plus start offsets, so stratum k is a
 * slice between two neighbouring offsets. Counting and drawing both walk those slices; drawing
 * also advances the caller's stream and seed.
 */
#include "numeric/strata.h"

#include <algorithm>
#include <cassert>
#include <map>

namespace numeric {

Strata::Strata(std::int32_t states) {
  members_.reserve(static_cast<std::size_t>(std::max(states, 0)));
  for (std::int32_t i = 0; i < states; ++i) members_.push_back(i);
  // The leading 0 stays even with no states, since count() is the number of offsets minus one.
  starts_ = {0};
  if (states > 0) starts_.push_back(members_.size());
}

Strata Strata::of_labels(std::span<const std::int32_t> labels) {
  // A stratum's place is that of its first state.
  std::map<std::int32_t, std::size_t> place;
  std::vector<std::vector<std::int32_t>> strata;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // A repeated label keeps its first index: labels 7, 3, 7 give members 0, 2, 1 and starts 0, 2,
    // 3.
    const auto [at, fresh] = place.emplace(labels[i], strata.size());
    if (fresh) strata.emplace_back();
    strata[at->second].push_back(static_cast<std::int32_t>(i));
  }
  Strata s;
  s.starts_ = {0};
  for (const std::vector<std::int32_t>& stratum : strata) {
    s.members_.insert(s.members_.end(), stratum.begin(), stratum.end());
    s.starts_.push_back(s.members_.size());
  }
  return s;
}

std::span<const std::int32_t> Strata::members(std::size_t k) const {
  return std::span<const std::int32_t>(members_).subspan(starts_[k], starts_[k + 1] - starts_[k]);
}

bool Strata::movable() const {
  for (std::size_t k = 0; k < count(); ++k) {
    if (members(k).size() >= 2) return true;
  }
  return false;
}

std::int64_t Strata::distinct_permutations(std::int64_t limit) const {
  std::int64_t product = 1;
  for (std::size_t k = 0; k < count(); ++k) {
    for (std::int64_t m = 2; m <= static_cast<std::int64_t>(members(k).size()); ++m) {
      // Compares with limit / m rounded up before multiplying, so product stays below limit: at
      // limit 24, product 6 and m = 4, 6 >= 6 returns 24.
      if (product >= (limit + m - 1) / m) return limit;
      product *= m;
    }
  }
  return std::min(product, limit);
}

void Strata::draw(RandomStream& stream, std::int32_t& seed, std::span<std::int32_t> perm) const {
  assert(perm.size() == members_.size());
  if (whole()) {
    stream.permdraw(seed, perm);
    return;
  }
  for (std::size_t k = 0; k < count(); ++k) stream.permdraw_within(seed, perm, members(k));
}

}  // namespace numeric
