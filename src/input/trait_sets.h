#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "common/capacity.h"
#include "common/matrix.h"
#include "input/trait_matrix.h"

namespace input {

/// The two trait sets as entered: column numbers of the trait matrix,
/// counted from 1, in the order typed.
struct TraitSets {
  std::int32_t n_sig = 0;   ///< G, 1 to 30
  std::int32_t n_cond = 0;  ///< C, 0 when there is no conditioning set; C + G <= 30
  std::array<std::int32_t, cap::kMaxTraits> sig_traits{};
  std::array<std::int32_t, cap::kMaxTraits> cond_traits{};
};

/// Traits that may enter a set: bit j for matrix column j (trait column
/// j + 1 when the matrix holds every trait).
using UsableTraits = std::bitset<cap::kMaxTraits>;

/// The significance and conditioning tables: the scaled values of the
/// chosen traits, S states by G and by C columns, by columns.
struct SetTables {
  std::vector<float> sig;
  std::vector<float> cond;

  /// Rows 1 to S, columns 1 to G (significance) or C (conditioning).
  MatrixView<const float> sig_view(std::int32_t S, const TraitSets& sets) const {
    return {sig.data(), S, sets.n_sig, S};
  }
  MatrixView<const float> cond_view(std::int32_t S, const TraitSets& sets) const {
    return {cond.data(), S, sets.n_cond, S};
  }
};

/// The model columns in their fixed order: the conditioning set, then the
/// significance set, each as entered.
struct ModelColumns {
  std::array<std::int32_t, cap::kMaxTraits> traits{};  ///< column numbers, counted from 1
  std::int32_t count = 0;                              ///< C + G
};

/// Marks the traits whose scaled values are all finite; a constant column
/// has none (variance 0), so it cannot enter a set.
UsableTraits usable_traits(const TraitMatrix& matrix);

/// Copies the chosen trait columns of the scaled trait matrix, which holds
/// them all, into the set tables; the conditioning table is left alone when
/// C is 0.
void fill_set_tables(const TraitMatrix& matrix, const TraitSets& sets, SetTables& tables);

/// The order of the model columns.
ModelColumns model_columns(const TraitSets& sets);

}  // namespace input
