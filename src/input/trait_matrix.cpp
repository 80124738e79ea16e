#include "input/trait_matrix.h"

#include <algorithm>
#include <cassert>
#include <span>
#include <string>
#include <vector>

#include "input/data_file.h"
#include "runtime/run_stop.h"

namespace input {

void read_trait_matrix(textio::LineSource& file, std::string_view file_name, std::int32_t T,
                       TraitMatrix& matrix, const cap::Limits& limits) {
  assert(T >= 1 && T <= cap::kMaxTraits);
  DataFile data(file, "trait matrix file", file_name, "state");
  std::array<float, cap::kMaxTraits> row{};
  std::array<textio::Target, cap::kMaxTraits> targets;
  for (std::int32_t j = 0; j < T; ++j) targets[j] = &row[j];
  const std::span<const textio::Target> items(targets.data(), T);

  // By rows as read; by columns once the number of states is known.
  std::vector<float> rows;
  std::int32_t S = 0;
  while (data.read_record(items)) {
    // One state more than the limit is read whole first, so that a file
    // ending in a broken record reports that instead.
    if (S == limits.max_states) {
      data.stop("MT-01", "has more than " + std::to_string(limits.max_states) + " states");
    }
    ++S;
    rows.insert(rows.end(), row.begin(), row.begin() + T);
  }
  if (S < 2) runtime::error_stop("MT-03", data.title() + " has fewer than 2 states");
  matrix.resize(S, T);
  const MatrixView<float> traits = matrix.view();
  for (std::int32_t i = 0; i < S; ++i) {
    for (std::int32_t j = 0; j < T; ++j) {
      traits(i, j) = rows[static_cast<std::size_t>(i) * static_cast<std::size_t>(T) +
                          static_cast<std::size_t>(j)];
    }
  }
}

std::int32_t TraitMatrix::index_of(std::int32_t trait) const {
  if (columns.empty()) return trait >= 1 && trait <= T ? trait - 1 : -1;
  const auto found = std::find(columns.begin(), columns.end(), trait);
  return found == columns.end() ? -1 : static_cast<std::int32_t>(found - columns.begin());
}

void scale_traits(TraitMatrix& matrix) {
  const std::int32_t S = matrix.S;
  const std::int32_t T = matrix.T;
  assert(S >= 1 && T >= 1 && T <= cap::kMaxTraits);
  const MatrixView<float> traits = matrix.view();
  matrix.shifts.assign(static_cast<std::size_t>(T), 0.0f);
  matrix.divisors.assign(static_cast<std::size_t>(T), 0.0f);
  for (std::int32_t j = 0; j < T; ++j) {
    float* column = traits.column(j);
    // Sums run in row order and are rounded to single precision after every
    // term, as the stored column statistics always were.
    float sum = 0.0f;
    float minimum = 100000.0f;
    for (std::int32_t i = 0; i < S; ++i) {
      sum = static_cast<float>(static_cast<double>(sum) + column[i]);
      if (column[i] < minimum) minimum = column[i];
    }
    const float mean = static_cast<float>(static_cast<double>(sum) / S);
    const float shift = minimum > 0.0f ? 0.0f : minimum;

    float variance = 0.0f;
    for (std::int32_t i = 0; i < S; ++i) {
      const double deviation = static_cast<double>(column[i]) - mean;
      variance = static_cast<float>(static_cast<double>(variance) + deviation * deviation);
    }
    variance = static_cast<float>(static_cast<double>(variance) / (S - 1));

    // The divisor is the variance itself, not the standard deviation: the
    // multipliers reported for these traits are defined on this scale.
    for (std::int32_t i = 0; i < S; ++i) {
      column[i] = static_cast<float>((static_cast<double>(column[i]) - shift) / variance);
    }
    matrix.shifts[static_cast<std::size_t>(j)] = shift;
    matrix.divisors[static_cast<std::size_t>(j)] = variance;
  }
}

ColumnScaling scaling_of(const TraitMatrix& matrix, std::span<const std::int32_t> traits) {
  ColumnScaling scaling;
  for (const std::int32_t trait : traits) {
    const auto j = static_cast<std::size_t>(matrix.index_of(trait));
    scaling.shifts.push_back(matrix.shifts[j]);
    scaling.divisors.push_back(matrix.divisors[j]);
  }
  return scaling;
}

}  // namespace input
