#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "common/matrix.h"

/// A column-major matrix of max(m, n) x n floats whose first m rows are the
/// matrix; the rows below are zero, as svdcmp needs when m < n.
struct Dense {
  std::int32_t m, n, storage_rows;
  std::vector<float> data;

  Dense(std::int32_t rows, std::int32_t cols)
      : m(rows),
        n(cols),
        storage_rows(std::max(rows, cols)),
        data(static_cast<std::size_t>(storage_rows) * static_cast<std::size_t>(cols), 0.0f) {}
  float& operator()(std::int32_t i, std::int32_t j) {
    return data[static_cast<std::size_t>(j) * static_cast<std::size_t>(storage_rows) +
                static_cast<std::size_t>(i)];
  }
  MatrixView<float> view() { return {data.data(), m, n, storage_rows}; }
};

/// Uniform in [-1, 1) from the top 24 bits of the generator, the same on
/// every platform (unlike the standard distributions).
inline float uniform(std::mt19937& gen) {
  return static_cast<float>(static_cast<double>(gen() >> 8) * 0x1p-23 - 1.0);
}

/// An m x n matrix of uniform entries.
inline Dense uniform_matrix(std::int32_t m, std::int32_t n, std::mt19937& gen) {
  Dense a(m, n);
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t i = 0; i < m; ++i) a(i, j) = uniform(gen);
  return a;
}
