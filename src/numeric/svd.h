#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/matrix.h"

namespace numeric {

/// Most columns `svdcmp` and `svbacksub` accept; their work vectors hold this many.
inline constexpr std::int32_t kMaxSvdColumns = 100;

/// The pause shown for each singular value `svdcmp` gave up on.
inline constexpr std::string_view kSvdNoConvergence = "svdcmp No convergence in 30 iterations";

/// Factors the m x n matrix `a` (m = a.rows, n = a.cols) as U diag(w) V^T by
/// Householder bidiagonalisation and implicitly shifted QR sweeps, all in
/// single precision. On return the first n columns of `a` hold U, w(j) the
/// singular values (unsorted) and `v` (n x n) holds V itself, column j
/// pairing with w(j). When m < n the storage of `a` must hold n rows with
/// zeros below row m. Returns how many singular values were still
/// unconverged at their 30th sweep (0 as a rule): each keeps what that sweep
/// left, possibly negative, and the caller pauses once for each with
/// kSvdNoConvergence.
[[nodiscard]] std::int32_t svdcmp(MatrixView<float> a, std::span<float> w, MatrixView<float> v);

/// sqrt(a^2 + b^2) rounded to single precision, without overflow on the way.
float pairnorm(float a, float b);

}  // namespace numeric
