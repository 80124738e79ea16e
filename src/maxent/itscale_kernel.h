#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "common/capacity.h"
#include "common/matrix.h"

// The hot loops of one itscale pass, built once for each instruction set
// from the same template (itscale_kernel_impl.h). They vectorise across
// independent sums only; each sum keeps its order, so every build gives the
// bits of the plain scalar fit.
namespace maxent::detail {

/// States are padded to a multiple of this, the block of one exponent step.
inline constexpr std::int32_t kStateBlock = 16;
/// Constraints are padded to a multiple of this, the widest vector.
inline constexpr std::int32_t kConstraintBlock = 4;

inline constexpr std::int32_t round_up(std::int32_t x, std::int32_t block) {
  return (x + block - 1) / block * block;
}

/// The kernels' arrays start on a cache line, so that no vector of a padded
/// row or block straddles two lines.
inline constexpr std::size_t kLineBytes = 64;

/// An allocator of arrays that start on a cache line.
template <class T>
struct LineAllocator {
  using value_type = T;
  LineAllocator() = default;
  template <class U>
  LineAllocator(const LineAllocator<U>&) {}
  T* allocate(std::size_t count) {
    return static_cast<T*>(::operator new (count * sizeof(T), std::align_val_t{kLineBytes}));
  }
  void deallocate(T* array, std::size_t) {
    ::operator delete (array, std::align_val_t{kLineBytes});
  }
  friend bool operator==(LineAllocator, LineAllocator) { return true; }
};

/// A vector of the kernels, starting on a cache line.
template <class T>
using LineVector = std::vector<T, LineAllocator<T>>;

/// The widest padded row of constraints the kernels are built for.
inline constexpr std::int32_t kPaddedConstraints = round_up(cap::kMaxTraits, kConstraintBlock);

/// The two copies of one fit's constraint table, as doubles (exact), with
/// zeros in every padding slot.
struct Tables {
  /// c(j, i) at j * row_stride + i: the row of a state is contiguous, so the
  /// n sums over states advance together, one vector of constraints at a time.
  const double* by_state = nullptr;
  std::int32_t row_stride = 0;  ///< n rounded up to kConstraintBlock
  /// The states in blocks of kStateBlock; within a block constraint-major,
  /// c(j, i) at (j / kStateBlock) * kStateBlock * n + i * kStateBlock +
  /// j % kStateBlock: the exponents of a block's states advance together,
  /// reading one contiguous stretch of memory.
  const double* by_constraint = nullptr;
  std::int32_t S = 0;
  std::int32_t n = 0;
};

/// Both copies of the first S states and n columns of `c`, padding zeroed,
/// into `by_state` (S rounded up to kStateBlock, times n rounded up to
/// kConstraintBlock) and `by_constraint` (S rounded up, times n).
Tables copy_tables(MatrixView<const float> c, std::int32_t S, std::int32_t n, double* by_state,
                   double* by_constraint);

/// The loops of one kernel.
struct KernelOps {
  /// sums(i) = sum over states j in order of c(j, i) * x(j), for every i of
  /// the padded row.
  void (*weighted_sums)(const Tables& t, const double* x, double* sums);
  /// step(i) = ln(targets(i) / denom(i)) / csums(i) for every i of the
  /// padded row; the constraints i < n must have been found to take one.
  void (*steps)(const double* targets, const double* denom, const double* csums, std::int32_t n,
                double* step);
  /// terms(j) = p(j) * ln p(j) for every j < S rounded up to a vector.
  void (*entropy_terms)(const double* p, std::int32_t S, double* terms);
  /// w(j) = exp(sum over i in order of c(j, i) * step(i)) * p(j) for every
  /// padded state; returns the sum of w over the S states in order, and sets
  /// `overflow` when some exponent exceeds the exponential's limit.
  double (*weights)(const Tables& t, const double* step, const double* p, double* w,
                    bool* overflow);
  /// p(j) = w(j) / total for every padded state, then the denominators of the
  /// next pass from the new p (as weighted_sums); returns the largest
  /// |new p - old p| over the states (NaN changes are passed over).
  double (*renormalise)(const Tables& t, const double* w, double total, double* p, double* denom);
};

/// SSE2, which every x86-64 processor has.
extern const KernelOps kBaselineOps;
/// AVX2; only for processors that have it.
extern const KernelOps kAvx2Ops;

}  // namespace maxent::detail
