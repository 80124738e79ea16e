#include "numeric/random.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace numeric {
namespace {

// One multiplicative congruential generator v -> a v mod M. Schrage's
// decomposition M = a q + r with r < q keeps a v mod M within 32 bits.
struct Lcg {
  std::int32_t a, modulus, q, r;

  void step(std::int32_t& v) const {
    const std::int32_t k = v / q;
    v = a * (v - k * q) - k * r;
    if (v < 0) v += modulus;
  }
};

constexpr Lcg kFirst{40014, 2147483563, 53668, 12211};
constexpr Lcg kSecond{40692, 2147483399, 52774, 3791};

// Steps of the first generator taken on a reset before the 32 that fill the
// shuffle table, so that the table does not start from the bare seed.
constexpr int kWarmUp = 8;
// Maps a shuffle output in 1..2147483562 onto a table index 0..31
// (1 + 2147483562 div 32).
constexpr std::int32_t kIndexDivisor = 67108862;
// Brings a non-positive difference of the two generators back into
// 1..2147483562 (the first modulus minus 1).
constexpr std::int32_t kWrap = 2147483562;
// 2^-31 (1 + 2^-23), a hair above 1/2147483563. The largest shuffle outputs
// times it round to 1 or above, hence the ceiling.
constexpr float kScale = 0x1.000002p-31f;
// 1 - 2^-23, the second-largest float below 1: no deviate reaches 1.
constexpr float kCeiling = 0x1.fffffcp-1f;

}  // namespace

RandomStream::RandomStream(const State& state)
    : shuffle_out_(state.shuffle_out), second_(state.second), table_(state.table) {}

bool RandomStream::usable(std::int32_t seed, const State& state) {
  if (seed <= 0) return true;
  const auto first_range = [](std::int32_t v) { return v >= 1 && v <= kWrap; };
  return first_range(seed) && first_range(state.shuffle_out) && state.second >= 1 &&
         state.second < kSecond.modulus &&
         std::all_of(state.table.begin(), state.table.end(), first_range);
}

float RandomStream::rancomb(std::int32_t& seed) {
  if (seed <= 0) {
    // The most negative seed has no negation; like 0 it restarts from 1.
    seed = (seed == 0 || seed == std::numeric_limits<std::int32_t>::min()) ? 1 : -seed;
    second_ = seed;
    for (int j = static_cast<int>(kTableSize) + kWarmUp; j >= 1; --j) {
      kFirst.step(seed);
      if (j <= static_cast<int>(kTableSize)) table_[static_cast<std::size_t>(j - 1)] = seed;
    }
    shuffle_out_ = table_[0];
  }
  kFirst.step(seed);
  kSecond.step(second_);
  // The previous output picks the table entry, which breaks up the serial
  // correlation of the combined generator.
  const auto j = static_cast<std::size_t>(shuffle_out_ / kIndexDivisor);
  shuffle_out_ = table_[j] - second_;
  table_[j] = seed;
  if (shuffle_out_ < 1) shuffle_out_ += kWrap;
  const float u = static_cast<float>(static_cast<double>(kScale) * shuffle_out_);
  return u >= kCeiling ? kCeiling : u;
}

namespace {

/// Fisher-Yates from the top over the n entries entry(1), ..., entry(n),
/// already holding the values to be shuffled.
template <class Entry>
void shuffle_down(RandomStream& stream, std::int32_t& seed, std::int32_t n, Entry entry) {
  for (std::int32_t i = n; i >= 2; --i) {
    const float u = stream.rancomb(seed);
    // u < 1, so k lies in 1..i.
    const auto k = static_cast<std::int32_t>(i * static_cast<double>(u)) + 1;
    std::swap(entry(i), entry(k));
  }
}

}  // namespace

void RandomStream::permdraw(std::int32_t& seed, std::span<std::int32_t> perm) {
  const auto n = static_cast<std::int32_t>(perm.size());
  for (std::int32_t i = 0; i < n; ++i) perm[static_cast<std::size_t>(i)] = i + 1;
  shuffle_down(*this, seed, n, [&](std::int32_t i) -> std::int32_t& {
    return perm[static_cast<std::size_t>(i - 1)];
  });
}

void RandomStream::permdraw_within(std::int32_t& seed, std::span<std::int32_t> perm,
                                   std::span<const std::int32_t> at) {
  const auto place = [&](std::int32_t j) -> std::int32_t& {
    return perm[static_cast<std::size_t>(at[static_cast<std::size_t>(j - 1)])];
  };
  const auto m = static_cast<std::int32_t>(at.size());
  for (std::int32_t j = 1; j <= m; ++j) place(j) = at[static_cast<std::size_t>(j - 1)] + 1;
  shuffle_down(*this, seed, m, place);
}

}  // namespace numeric
