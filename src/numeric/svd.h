#pragma once

#include <cstdint>
#include <span>

#include "common/matrix.h"

namespace textio {
class Console;
}

namespace numeric {

/// Most columns `svdcmp` and `svbacksub` accept; their work vectors hold this many.
inline constexpr std::int32_t kMaxSvdColumns = 100;

/// Factors the m x n matrix `a` (m = a.rows, n = a.cols) as U diag(w) V^T by
/// Householder bidiagonalisation and implicitly shifted QR sweeps, all in
/// single precision. On return the first n columns of `a` hold U, w(j) the
/// singular values (unsorted) and `v` (n x n) holds V itself, column j
/// pairing with w(j). When m < n the storage of `a` must hold n rows with
/// zeros below row m. A value still unconverged after 30 sweeps makes the
/// routine pause with "svdcmp No convergence in 30 iterations" and keep what
/// the last sweep left, possibly negative.
void svdcmp(MatrixView<float> a, std::span<float> w, MatrixView<float> v,
            textio::Console& console);

/// sqrt(a^2 + b^2) rounded to single precision, without overflow on the way.
float pairnorm(float a, float b);

}  // namespace numeric
