#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/capacity.h"
#include "common/matrix.h"
#include "textio/line_io.h"

namespace input {

/// The trait matrix: raw values once read, scaled values from then on.
struct TraitMatrix {
  std::vector<float> values;  ///< S by T, by columns
  std::int32_t S = 0;         ///< states read
  std::int32_t T = 0;         ///< traits of every state
  /// Once scaled, of each column: the value subtracted (0 when every value
  /// is positive) and the divisor, the column's sample variance.
  std::vector<float> shifts;
  std::vector<float> divisors;
  /// The trait column (from 1) that each matrix column holds, when only
  /// some traits of a table were read; empty when matrix column j holds
  /// trait j + 1.
  std::vector<std::int32_t> columns;

  /// S states of T traits, all 0, matrix column j holding trait j + 1.
  void resize(std::int32_t states, std::int32_t traits) {
    S = states;
    T = traits;
    values.assign(static_cast<std::size_t>(S) * static_cast<std::size_t>(T), 0.0F);
    columns.clear();
  }
  /// The matrix column (from 0) that holds trait column `trait` (from 1);
  /// -1 when the matrix does not hold it.
  std::int32_t index_of(std::int32_t trait) const;
  /// Rows 1 to S and columns 1 to T.
  MatrixView<float> view() { return {values.data(), S, T, S}; }
  MatrixView<const float> view() const { return {values.data(), S, T, S}; }
};

/// The shifts and divisors of the columns holding `traits` (trait numbers
/// of a scaled matrix that holds them), in the order of `traits`.
struct ColumnScaling {
  std::vector<float> shifts;
  std::vector<float> divisors;
};
ColumnScaling scaling_of(const TraitMatrix& matrix, std::span<const std::int32_t> traits);

/// Reads the trait matrix file, one state of T values per free-form read,
/// into rows 1 to S (raw values). Stops the run with MT-01 on a state beyond
/// the limit (the 1001st in the dialogue), MT-02 when the file ends inside a
/// state, MT-04 on a missing value and MT-03 when fewer than 2 states were
/// read.
void read_trait_matrix(textio::LineSource& file, std::string_view file_name, std::int32_t T,
                       TraitMatrix& matrix, const cap::Limits& limits = {});

/// Scales every column in place: shifts a column with a value of 0 or less
/// so that its smallest value becomes 0, then divides by the column's sample
/// variance. A constant column gives inf or nan. Records each column's
/// shift and divisor.
void scale_traits(TraitMatrix& matrix);

}  // namespace input
