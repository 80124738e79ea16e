// Restricted permutations: one stratum of every state draws exactly the
// permutations of permdraw; strata keep each state within its own, use
// m - 1 deviates for a stratum of m states whatever order the labels come
// in, and draw each allowed permutation equally often.
#include "numeric/strata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "numeric/random.h"

namespace {

using numeric::RandomStream;
using numeric::Strata;

TEST(Strata, OneStratumOfAllStatesIsPermdraw) {
  for (const std::int32_t n : {0, 1, 2, 5, 17}) {
    SCOPED_TRACE(n);
    RandomStream plain;
    RandomStream strata;
    std::int32_t plain_seed = -3;
    std::int32_t strata_seed = -3;
    const Strata whole(n);
    EXPECT_TRUE(whole.whole());
    // Labels that put every state in one stratum draw the same.
    const Strata labelled = Strata::of_labels(std::vector<std::int32_t>(n, 7));
    for (int draw = 0; draw < 20; ++draw) {
      std::vector<std::int32_t> expected(n);
      std::vector<std::int32_t> got(n);
      plain.permdraw(plain_seed, expected);
      (draw % 2 == 0 ? whole : labelled).draw(strata, strata_seed, got);
      ASSERT_EQ(got, expected) << "draw " << draw;
    }
    EXPECT_EQ(strata_seed, plain_seed);
    EXPECT_EQ(strata.state(), plain.state());
  }
}

TEST(Strata, KeepEveryStateInItsStratumAndUseMMinusOneDeviatesEach) {
  // States 1..7 in strata {1, 3, 6}, {2, 5}, {4}, {7}: 2 + 1 deviates a draw.
  const std::vector<std::int32_t> labels{5, 2, 5, 9, 2, 5, 4};
  const Strata strata = Strata::of_labels(labels);
  ASSERT_EQ(strata.count(), 4U);
  EXPECT_EQ(std::vector<std::int32_t>(strata.members(0).begin(), strata.members(0).end()),
            (std::vector<std::int32_t>{0, 2, 5}));
  EXPECT_EQ(std::vector<std::int32_t>(strata.members(1).begin(), strata.members(1).end()),
            (std::vector<std::int32_t>{1, 4}));
  EXPECT_TRUE(strata.movable());
  // The same strata under other labels, named in another order.
  const Strata renamed = Strata::of_labels(std::vector<std::int32_t>{0, 8, 0, -1, 8, 0, 3});

  RandomStream stream;
  RandomStream again;
  RandomStream deviates;
  std::int32_t seed = -11;
  std::int32_t seed_again = -11;
  std::int32_t seed_deviates = -11;
  bool moved = false;
  for (int draw = 0; draw < 200; ++draw) {
    std::vector<std::int32_t> perm(7);
    std::vector<std::int32_t> perm_again(7);
    strata.draw(stream, seed, perm);
    renamed.draw(again, seed_again, perm_again);
    ASSERT_EQ(perm, perm_again);
    for (std::size_t i = 0; i < perm.size(); ++i) {
      ASSERT_EQ(labels[static_cast<std::size_t>(perm[i] - 1)], labels[i]) << "draw " << draw;
      moved = moved || perm[i] != static_cast<std::int32_t>(i + 1);
    }
    for (int d = 0; d < 3; ++d) deviates.rancomb(seed_deviates);
    ASSERT_EQ(stream.state(), deviates.state());
  }
  EXPECT_TRUE(moved);
  EXPECT_FALSE(Strata::of_labels(std::vector<std::int32_t>{1, 2, 3}).movable());
}

TEST(Strata, DrawEveryAllowedPermutationEquallyOften) {
  // Strata of 3 and 2 states allow 3! 2! = 12 permutations.
  const Strata strata = Strata::of_labels(std::vector<std::int32_t>{0, 1, 0, 1, 0});
  ASSERT_EQ(strata.distinct_permutations(1000), 12);
  RandomStream stream;
  std::int32_t seed = -1;
  std::map<std::vector<std::int32_t>, int> seen;
  constexpr int kDraws = 24000;
  for (int draw = 0; draw < kDraws; ++draw) {
    std::vector<std::int32_t> perm(5);
    strata.draw(stream, seed, perm);
    ++seen[perm];
  }
  ASSERT_EQ(seen.size(), 12U);
  // Chi-square with 11 degrees of freedom: 31.3 is its 0.999 quantile.
  const double expected = kDraws / 12.0;
  double chi2 = 0.0;
  for (const auto& [perm, count] : seen) chi2 += std::pow(count - expected, 2) / expected;
  EXPECT_LT(chi2, 31.3);
}

TEST(Strata, CountDistinctPermutationsUpToALimit) {
  struct Case {
    std::vector<std::int32_t> labels;
    std::int64_t limit;
    std::int64_t count;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, 1000, 120},
      {{0, 0, 0, 0, 0}, 120, 120},
      {{0, 0, 0, 0, 0}, 119, 119},
      {{0, 1, 2}, 1000, 1},
      {std::vector<std::int32_t>(25, 0), 2147483647, 2147483647},
      {{0, 0, 1, 1, 1, 2, 2, 2, 2}, 100000, 2 * 6 * 24},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Strata::of_labels(c.labels).distinct_permutations(c.limit), c.count)
        << c.labels.size() << " states, limit " << c.limit;
  }
}

}  // namespace
