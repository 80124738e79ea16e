#include "numeric/lsq.h"

#include <array>
#include <cassert>

#include "numeric/svd.h"

namespace numeric {

void svedit(std::span<float> w, std::int32_t rows, float tolerance) {
  float wmax = 0.0f;
  for (const float wj : w) {
    if (wj > wmax) wmax = wj;
  }
  // The rounding left in a singular value grows with the length of the
  // columns, so the cut scales with the row count, not the column count.
  const float threshold = static_cast<float>(static_cast<double>(tolerance) * wmax * rows);
  for (float& wj : w) {
    if (wj < threshold) wj = 0.0f;
  }
}

// Hot: runs once per quadrat and per permutation run, m x n up to 1000 x 31.
void svbacksub(MatrixView<const float> u, std::span<const float> w, MatrixView<const float> v,
               std::span<const double> b, std::span<float> x) {
  const std::int32_t m = u.rows;
  const std::int32_t n = u.cols;
  assert(n >= 0 && n <= kMaxSvdColumns);
  assert(w.size() >= static_cast<std::size_t>(n) && x.size() >= static_cast<std::size_t>(n));
  assert(b.size() >= static_cast<std::size_t>(m) && v.ld >= n && v.cols >= n);

  // The projection U^T b / w lives on the stack so that solves on shared
  // factors can run side by side.
  std::array<float, kMaxSvdColumns> projection;
  for (std::int32_t j = 0; j < n; ++j) {
    float s = 0.0f;
    if (w[j] != 0.0f) {
      const float* uj = u.column(j);
      // b is double precision: each product keeps it whole, and only the
      // running sum is rounded to single precision.
      for (std::int32_t i = 0; i < m; ++i) s = static_cast<float>(s + uj[i] * b[i]);
      s = static_cast<float>(static_cast<double>(s) / w[j]);
    }
    projection[j] = s;
  }
  for (std::int32_t j = 0; j < n; ++j) {
    float s = 0.0f;
    for (std::int32_t k = 0; k < n; ++k) {
      s = static_cast<float>(s + static_cast<double>(v(j, k)) * projection[k]);
    }
    x[j] = s;
  }
}

void svsolve(MatrixView<const float> u, std::span<float> w, MatrixView<const float> v,
             std::span<const double> b, std::span<float> x, bool edit, float tolerance) {
  if (edit) svedit(w.first(static_cast<std::size_t>(u.cols)), u.rows, tolerance);
  svbacksub(u, w, v, b, x);
}

}  // namespace numeric
