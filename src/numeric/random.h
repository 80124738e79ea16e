#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace numeric {

/// The run's one stream of uniform deviates: L'Ecuyer's combination of two
/// multiplicative congruential generators behind a 32-entry Bays-Durham
/// shuffle. Draws happen in stream order; whoever needs random numbers is
/// handed them, or this object, never a copy.
class RandomStream {
 public:
  static constexpr std::size_t kTableSize = 32;

  /// Everything the stream holds between two draws: with the seed value
  /// passed back to it, where the stream stands.
  struct State {
    std::int32_t shuffle_out = 0;
    std::int32_t second = 123456789;
    std::array<std::int32_t, kTableSize> table{};
    bool operator==(const State&) const = default;
  };

  RandomStream() = default;
  /// The stream at `state`, which usable(seed, state) accepts.
  explicit RandomStream(const State& state);
  State state() const { return {shuffle_out_, second_, table_}; }
  /// Whether draws with `seed` from `state` stay within the generators'
  /// ranges: any state with a seed <= 0, which rebuilds it; with a positive
  /// seed, values that the draws themselves can leave.
  static bool usable(std::int32_t seed, const State& state);

  /// A deviate in (0, 1), at most 1 - 2^-23. A seed <= 0 first rebuilds the
  /// whole state from max(-seed, 1); afterwards `seed` holds the first
  /// generator's value and must be passed back unchanged.
  float rancomb(std::int32_t& seed);

  /// Fills `perm` with a uniformly random ordering of 1..perm.size()
  /// (Fisher-Yates from the top), consuming perm.size() - 1 deviates.
  void permdraw(std::int32_t& seed, std::span<std::int32_t> perm);

  /// The same draw over the entries of `perm` at `at` (from 0): entry
  /// at[j] becomes one of at[0] + 1, ..., at[m - 1] + 1, consuming m - 1
  /// deviates for m places; the other entries are left as they are.
  void permdraw_within(std::int32_t& seed, std::span<std::int32_t> perm,
                       std::span<const std::int32_t> at);

 private:
  std::int32_t shuffle_out_ = 0;
  std::int32_t second_ = 123456789;
  std::array<std::int32_t, kTableSize> table_{};
};

}  // namespace numeric
