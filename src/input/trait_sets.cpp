/*
 * Copies chosen trait columns into compact tables, flags the finite columns and lists the model's
 * columns, taking set entries as trait numbers from 1 but flagging by matrix position from 0.
 */
#include "input/trait_sets.h"

#include <cassert>
#include <cmath>

namespace input {
namespace {

void copy_columns(const TraitMatrix& matrix, std::int32_t n,
                  const std::array<std::int32_t, cap::kMaxTraits>& columns,
                  std::vector<float>& table) {
  table.assign(static_cast<std::size_t>(matrix.S) * static_cast<std::size_t>(n), 0.0F);
  const MatrixView<const float> traits = matrix.view();
  const MatrixView<float> to{table.data(), matrix.S, n, matrix.S};
  for (std::int32_t j = 0; j < n; ++j) {
    // In a matrix whose columns hold traits 2 and 5, trait 5 is found at position 1.
    const std::int32_t from = matrix.index_of(columns[j]);
    assert(from >= 0 && "a chosen trait that the matrix does not hold");
    for (std::int32_t i = 0; i < matrix.S; ++i) to(i, j) = traits(i, from);
  }
}

}  // namespace

UsableTraits usable_traits(const TraitMatrix& matrix) {
  const MatrixView<const float> traits = matrix.view();
  UsableTraits usable;
  for (std::int32_t j = 0; j < matrix.T; ++j) {
    bool finite = true;
    // The scan ends at the first inf or nan; with no states the column stays marked usable.
    for (std::int32_t i = 0; i < matrix.S && finite; ++i) finite = std::isfinite(traits(i, j));
    usable[j] = finite;
  }
  return usable;
}

void fill_set_tables(const TraitMatrix& matrix, const TraitSets& sets, SetTables& tables) {
  copy_columns(matrix, sets.n_sig, sets.sig_traits, tables.sig);
  if (sets.n_cond > 0) copy_columns(matrix, sets.n_cond, sets.cond_traits, tables.cond);
}

ModelColumns model_columns(const TraitSets& sets) {
  assert(sets.n_cond >= 0 && sets.n_cond + sets.n_sig <= cap::kMaxTraits);
  ModelColumns model;
  // Conditioning traits 4, 1 and significance trait 3 give 4, 1, 3 and a count of 3; a trait in
  // both sets is listed twice.
  for (std::int32_t k = 0; k < sets.n_cond; ++k) model.traits[model.count++] = sets.cond_traits[k];
  for (std::int32_t k = 0; k < sets.n_sig; ++k) model.traits[model.count++] = sets.sig_traits[k];
  return model;
}

}  // namespace input
