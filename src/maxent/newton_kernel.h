#pragma once

#include <cstdint>

#include "maxent/itscale_kernel.h"

// The hot loops of the exact solver's Newton steps and of its face search, built once for each
// instruction set from the same template (newton_kernel_impl.h) in the
// translation units of the itscale kernels, and chosen as they are. They
// vectorise across independent values only (states, or the entries of a
// sum's row); every sum over the states runs over them in order, so every
// build gives the bits of the plain scalar loops.
namespace maxent::detail {

/// States of the Hessian's rank update centred and weighted at a time.
inline constexpr std::int32_t kHessianBlock = 32;

/// The loops of one kernel. Every per-state array holds S rounded up to
/// kStateBlock states; `weight` is 0 off the support, its padding included.
struct NewtonOps {
  /// v(j) = ln w(j) + sum over i in order of c(j, i) lambda(i), and p(j) =
  /// exp(v(j) - top) on the support, 0 elsewhere, with `top` the largest v of
  /// the support; returns the sum of p over the states in order.
  double (*exponentials)(const Tables& t, const double* lambda, const double* log_weight,
                         const double* weight, double* p, double* v, double* top);
  /// p(j) = p(j) / total, and log_p(j) = log_p(j) - log_total on the support,
  /// -inf elsewhere; returns the smallest p of the support.
  double (*normalise)(std::int32_t S, const double* weight, double total, double log_total,
                      double* p, double* log_p);
  /// u(j) = sum over i in order of d(i) (c(j, i) - targets(i)).
  void (*shifts)(const Tables& t, const double* d, const double* targets, double* u);
  /// Sum over the support, in order, of p(j) (e^(x(j)) - 1), or of
  /// e^(log_p(j) + x(j)) where p(j) is 0, with x = length u; sets `too_long`
  /// (and the sum is meaningless) when some log_p(j) + x(j) exceeds `limit`.
  double (*dual_change)(std::int32_t S, const double* u, double length, const double* weight,
                        const double* p, const double* log_p, double limit, bool* too_long);
  /// h(i, k) at i * t.row_stride + k, for k <= i < n: the sum over the
  /// states j with p(j) != 0, in order, of (p(j) x(j, i)) x(j, k), x(j, i) =
  /// c(j, i) - mean(i). Entries above the diagonal within a row's padded
  /// stride, and the padding rows, are left meaningless. `scratch` holds 2
  /// kHessianBlock t.row_stride doubles.
  void (*hessian)(const Tables& t, const double* p, const double* mean, double* scratch, double* h);
  /// y(j) = ln x(j) for every padded state.
  void (*logarithms)(std::int32_t S, const double* x, double* y);

  // The face search's loops over the species k < m, with the coordinate a
  // of species k at r[a * stride + k].
  /// sum(k) = the sum over a < dims, in order, of r(a, k)^2.
  void (*squared_norms)(const double* r, std::int64_t stride, std::int32_t m, std::int32_t dims,
                        double* sum);
  /// c(k) = the sum over a < dims, in order, of q(a) r(a, k); then r(a, k) =
  /// r(a, k) - c(k) q(a), and sum(k) as squared_norms gives it of the new r.
  void (*project_out)(double* r, std::int64_t stride, std::int32_t m, std::int32_t dims,
                      const double* q, double* c, double* sum);
};

/// SSE2, which every x86-64 processor has.
extern const NewtonOps kBaselineNewtonOps;
/// AVX2; only for processors that have it.
extern const NewtonOps kAvx2NewtonOps;

}  // namespace maxent::detail
