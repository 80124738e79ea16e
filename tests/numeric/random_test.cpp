/*
 * Checks a seeded random stream: its float deviates, the permutations drawn from it and the
 * copying of its state midway. The caller holds the seed and the stream object holds the rest, so
 * the tests carry both from draw to draw. A seed of zero or below makes the next draw rebuild the
 * stream's state, which gives the tests a known start.
 */
#include "numeric/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Moves both the stream and the caller's seed on, so a second call continues the sequence. A count
// of 0 returns an empty vector and leaves both untouched.
std::vector<float> draw(numeric::RandomStream& stream, std::int32_t& seed, int count) {
  std::vector<float> u;
  for (int i = 0; i < count; ++i) u.push_back(stream.rancomb(seed));
  return u;
}

TEST(Rancomb, FirstDeviatesFromSeedMinusOne) {
  numeric::RandomStream stream;
  std::int32_t seed = -1;
  // Given to seven decimals, so the tolerance of 5e-8 is half a unit of the last one.
  const double expected[] = {0.2853809, 0.2533582, 0.0934685, 0.6084970, 0.9034203};
  for (const double e : expected) EXPECT_NEAR(stream.rancomb(seed), e, 5e-8);
  EXPECT_EQ(seed, 1776642162);
}

TEST(Rancomb, NonPositiveSeedRebuildsTheWholeState) {
  // 0, -1 and the most negative seed all restart from 1, whatever was drawn
  // before; a positive seed on a fresh stream uses the start-up state.
  numeric::RandomStream reference;
  std::int32_t reference_seed = -1;
  const std::vector<float> from_one = draw(reference, reference_seed, 100);

  struct Case {
    const char* name;
    std::int32_t seed;
    int drawn_before;
  };
  const Case cases[] = {
      {"zero", 0, 0},
      {"minus one after 37 draws", -1, 37},
      {"most negative", std::numeric_limits<std::int32_t>::min(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    numeric::RandomStream stream;
    // The 37 earlier draws come from a seed other than -1, so leftover state would show in the
    // comparison. The cases with 0 draws replace this seed unused.
    std::int32_t seed = -5;
    draw(stream, seed, c.drawn_before);
    seed = c.seed;
    EXPECT_EQ(draw(stream, seed, 100), from_one);
    EXPECT_EQ(seed, reference_seed);
  }

  numeric::RandomStream fresh;
  std::int32_t seed = 1;
  // Both sequences start from the number 1, but a positive seed triggers no rebuild, so they must
  // differ somewhere in the 100 deviates.
  EXPECT_NE(draw(fresh, seed, 100), from_one);
}

TEST(Rancomb, TopOfRangeIsCappedBelowOne) {
  // Seeds found by search whose streams reach the top of the range early:
  // the scaled shuffle outputs of these draws round to 1 - 2^-24 and to 1.
  struct Case {
    std::int32_t seed;
    int draw;
  };
  const Case cases[] = {{-1754875, 3}, {-1132773, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seed));
    numeric::RandomStream stream;
    std::int32_t seed = c.seed;
    const std::vector<float> u = draw(stream, seed, c.draw);
    // The cap, 1 - 2^-23, lies one float step below 1 - 2^-24, the largest float under 1. Hence an
    // output that rounds to that value is lowered too, not just one that rounds to 1.
    EXPECT_EQ(u.back(), 1.0f - 0x1p-23f);
  }
}

TEST(Permdraw, SequencesFromSeedMinusOne) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::int32_t>> draws;  // successive permutations
  };
  const Case cases[] = {
      {"n = 5 twice", {{3, 4, 1, 5, 2}, {4, 3, 2, 1, 5}}},
      {"n = 10", {{4, 7, 9, 2, 8, 6, 5, 1, 10, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    numeric::RandomStream stream;
    std::int32_t seed = -1;
    for (const std::vector<std::int32_t>& expected : c.draws) {
      std::vector<std::int32_t> perm(expected.size());
      stream.permdraw(seed, perm);
      EXPECT_EQ(perm, expected);
    }
  }
}

TEST(Permdraw, ShortListsDrawNothing) {
  numeric::RandomStream stream;
  std::int32_t seed = -1;
  // Turns the seed positive; with -1 still in place the last check would rebuild the stream and
  // see the first deviate again.
  stream.rancomb(seed);
  const std::int32_t before = seed;
  std::vector<std::int32_t> one(1, 0);
  stream.permdraw(seed, one);
  stream.permdraw(seed, {});
  EXPECT_EQ(one, std::vector<std::int32_t>{1});
  EXPECT_EQ(seed, before);
  EXPECT_NEAR(stream.rancomb(seed), 0.2533582, 5e-8);  // the stream's second deviate
}

}  // namespace

namespace {

TEST(RandomState, AStreamRebuiltFromItsStateDrawsOnAsTheOriginal) {
  // Taken at several points, from the fresh stream on: the copy's deviates
  // and permutations are the original's, bit for bit, and every state the
  // draws leave is usable.
  numeric::RandomStream original;
  std::int32_t seed = -12345;
  // These counts come on top of the 200 deviates and the permutation of earlier rounds. In the
  // first round the seed is still negative, so copy and original both rebuild on their first draw.
  for (const int drawn : {0, 1, 31, 1000}) {
    for (int i = 0; i < drawn; ++i) original.rancomb(seed);
    ASSERT_TRUE(numeric::RandomStream::usable(seed, original.state()));
    numeric::RandomStream copy(original.state());
    std::int32_t copy_seed = seed;
    EXPECT_EQ(draw(copy, copy_seed, 200), draw(original, seed, 200)) << drawn;
    std::vector<std::int32_t> a(17), b(17);
    copy.permdraw(copy_seed, a);
    original.permdraw(seed, b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(copy.state(), original.state());
    EXPECT_EQ(copy_seed, seed);
  }
}

TEST(RandomState, StatesOutsideTheGeneratorsRangesAreNotUsable) {
  numeric::RandomStream stream;
  std::int32_t seed = -1;
  // Leaves a positive seed, without which usable would accept the spoiled states below.
  stream.rancomb(seed);
  const numeric::RandomStream::State good = stream.state();
  EXPECT_TRUE(numeric::RandomStream::usable(seed, good));
  // A seed <= 0 rebuilds whatever the state holds.
  numeric::RandomStream::State junk = good;
  junk.shuffle_out = -5;
  EXPECT_TRUE(numeric::RandomStream::usable(-7, junk));

  struct Case {
    const char* name;
    // 0 stands for the seed left by the first draw; a real 0 could not be tested here, as it makes
    // a state usable.
    std::int32_t seed;
    void (*spoil)(numeric::RandomStream::State&);
  };
  const Case cases[] = {
      {"seed past the first modulus", 2147483563, [](numeric::RandomStream::State&) {}},
      {"shuffle output 0", 0, [](numeric::RandomStream::State& s) { s.shuffle_out = 0; }},
      {"shuffle output past its range", 0,
       [](numeric::RandomStream::State& s) { s.shuffle_out = 2147483563; }},
      {"second generator at 0", 0, [](numeric::RandomStream::State& s) { s.second = 0; }},
      {"second generator at its modulus", 0,
       [](numeric::RandomStream::State& s) { s.second = 2147483399; }},
      {"a table entry negative", 0, [](numeric::RandomStream::State& s) { s.table[31] = -1; }},
  };
  for (const Case& c : cases) {
    numeric::RandomStream::State state = good;
    c.spoil(state);
    EXPECT_FALSE(numeric::RandomStream::usable(c.seed != 0 ? c.seed : seed, state)) << c.name;
  }
}

}  // namespace
