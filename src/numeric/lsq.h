#pragma once

#include <cstdint>
#include <span>

#include "common/matrix.h"

namespace numeric {

/// Sets to zero every singular value below tolerance x (largest value) x
/// `rows`; a value equal to that threshold stays. Run it once on the factors
/// before solving with them, so that the solves can share w read-only.
void svedit(std::span<float> w, std::int32_t rows, float tolerance);

/// The minimum-norm least-squares solution x = V diag(1/w) U^T b from the
/// factors of `svdcmp`, for n = u.cols columns (x, w and V use their first
/// n entries): a singular value of exactly zero drops its direction.
void svbacksub(MatrixView<const float> u, std::span<const float> w, MatrixView<const float> v,
               std::span<const double> b, std::span<float> x);

/// Solves A x ~ b from its factors: `svedit` with u.rows as the row count
/// when `edit` is set (w keeps the edited values), then `svbacksub`.
void svsolve(MatrixView<const float> u, std::span<float> w, MatrixView<const float> v,
             std::span<const double> b, std::span<float> x, bool edit, float tolerance);

}  // namespace numeric
