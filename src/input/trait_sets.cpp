#include "input/trait_sets.h"

#include <cassert>
#include <cmath>
#include <span>
#include <string_view>

#include "textio/fixed_layout.h"

namespace input {
namespace {

constexpr textio::Layout kCondHeading = textio::layout("(A57)");
constexpr textio::Layout kCondHeading2 = textio::layout("(A41,/)");
constexpr textio::Layout kColumnList = textio::layout("(30(I2,1X))");
constexpr textio::Layout kCondEnd = textio::layout("(A2,/)");
constexpr textio::Layout kSigHeading = textio::layout("(A53,/)");
constexpr textio::Layout kSigEnd = textio::layout("(A2,2/)");

void copy_columns(const TraitMatrix& matrix, std::int32_t n,
                  const std::array<std::int32_t, cap::kMaxTraits>& columns,
                  std::array<float, kTraitTableSize>& table) {
  const MatrixView<const float> traits = matrix.view();
  const MatrixView<float> to{table.data(), matrix.S, n, cap::kMaxStates};
  for (std::int32_t j = 0; j < n; ++j) {
    const std::int32_t from = columns[j] - 1;
    for (std::int32_t i = 0; i < matrix.S; ++i) to(i, j) = traits(i, from);
  }
}

void write_column_list(textio::LineSink& results, std::int32_t n,
                       const std::array<std::int32_t, cap::kMaxTraits>& columns) {
  std::array<textio::Item, cap::kMaxTraits> items;
  for (std::int32_t k = 0; k < n; ++k) items[k] = columns[k];
  textio::write_fixed(results, kColumnList, std::span<const textio::Item>(items.data(), n));
}

}  // namespace

UsableTraits usable_traits(const TraitMatrix& matrix) {
  const MatrixView<const float> traits = matrix.view();
  UsableTraits usable;
  for (std::int32_t j = 0; j < matrix.T; ++j) {
    bool finite = true;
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
  for (std::int32_t k = 0; k < sets.n_cond; ++k) model.traits[model.count++] = sets.cond_traits[k];
  for (std::int32_t k = 0; k < sets.n_sig; ++k) model.traits[model.count++] = sets.sig_traits[k];
  return model;
}

void write_trait_set_records(textio::LineSink& results, const TraitSets& sets) {
  textio::write_fixed(
      results, kCondHeading,
      {std::string_view("Trait set for which a significance test is not requested")});
  textio::write_fixed(results, kCondHeading2,
                      {std::string_view("but which are in the model as constraints")});
  write_column_list(results, sets.n_cond, sets.cond_traits);
  textio::write_fixed(results, kCondEnd, {std::string_view("  ")});
  textio::write_fixed(results, kSigHeading,
                      {std::string_view("Trait set for which a significance test is requested:")});
  write_column_list(results, sets.n_sig, sets.sig_traits);
  textio::write_fixed(results, kSigEnd, {std::string_view("  ")});
}

}  // namespace input
