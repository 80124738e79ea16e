#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/matrix.h"
#include "maxent/solver.h"

namespace maxent {

/// The stopping rule of the exact fit.
namespace exact {
/// A fit has converged when its largest relative constraint error falls
/// below this.
inline constexpr double kTolerance = 1e-12;
/// Newton steps of one fit, at most.
inline constexpr std::int32_t kIterations = 200;
/// Halvings of one step while looking for a lower dual, at most.
inline constexpr std::int32_t kHalvings = 50;
/// No step may leave a state of the prior's support with a probability below
/// this (or below its probability under the prior, if that is smaller), so
/// that the logarithms taken of the fit later stay finite.
inline constexpr double kFloor = 1e-300;
}  // namespace exact

/// How an exact fit ended.
enum class NewtonEnd : std::uint8_t {
  converged,      ///< constraint error below exact::kTolerance
  iterations,     ///< exact::kIterations steps taken
  no_decrease,    ///< exact::kHalvings halvings of a step gave no lower dual
  floor,          ///< two steps in a row held back at the floor: no finite optimum
  no_direction,   ///< the Hessian gave no descent direction (rank 0, or rounding)
  not_attempted,  ///< CA or the prior stopped the fit first
};

/// What the last exact fit did, beyond its FitOutcome: for tests and
/// benchmarks.
struct NewtonTrace {
  NewtonEnd end = NewtonEnd::not_attempted;
  std::int32_t iterations = 0;  ///< Newton steps taken (FitOutcome passes)
  std::int32_t trials = 0;      ///< points of the line searches evaluated
  std::int32_t rank = 0;        ///< rank found in the last Hessian factorised
  std::int32_t held_back = 0;   ///< steps cut back by the floor
  double smallest = 0.0;        ///< smallest probability of the support at the end
};

/// The maximum-entropy fit solved by Newton's method on its convex dual
///
///   F(lambda) = ln Z(lambda) - sum_i lambda_i const_i,
///   Z(lambda) = sum_j q_j exp(eta_j),   eta_j = sum_i lambda_i c(j, i),
///
/// with q the prior and const the constraint values of CA (checked first, as
/// the scaling solvers do). From lambda = 0 (the prior), each step solves
/// H d = -g, with the gradient g_i = E_p[c_i] - const_i and the Hessian H the
/// covariance of the columns under p, and is halved until the dual falls.
/// p_j = q_j exp(eta_j - max) / sum, the maximum over the support. A fit ends
/// converged, or flagged as capped (cap_flag 1, the last and best iterate
/// kept) by any other NewtonEnd. Double precision throughout, every sum over
/// the states in their order and the program's own exp and log, so the bits
/// depend neither on the machine nor on the thread count.
///
/// The prior's support is the states with a positive, finite prior; the other
/// states get probability 0. A fit of no states stops with
/// FitStop::no_states, one whose support is empty with FitStop::zero_total;
/// every other fit ends with FitStop::none. The settings' tolerance and
/// iteration cap are not used.
class NewtonSolver final : public Solver {
 public:
  explicit NewtonSolver(const SolverSettings& settings);

  FitOutcome fit(MatrixView<const float> table, std::span<const float> ra,
                 std::span<const double> prior, std::span<double> probabilities) override;

  /// The last fit's trace.
  const NewtonTrace& trace() const { return trace_; }

 private:
  /// Probabilities at `lambda` into `p`; false when a probability of the
  /// support is below the floor or not finite. `smallest` receives the least.
  bool probabilities_at(MatrixView<const float> table, std::span<const double> lambda,
                        std::span<double> p, double& smallest) const;
  /// Mean, gradient and Hessian (lower triangle) under the current p.
  void moments(MatrixView<const float> table, std::span<const double> p);
  /// The Newton direction from the Hessian and the gradient; returns the rank.
  std::int32_t direction(std::int32_t n);
  /// Whether the dual falls along `step` from the current p.
  bool dual_falls(MatrixView<const float> table, std::span<const double> p);

  std::int32_t states_;
  std::int32_t constraints_;
  double floor_ = exact::kFloor;
  NewtonTrace trace_;
  std::vector<float> targets_;
  std::vector<double> weight_;  ///< the prior scaled by a power of 2, 0 off the support
  std::vector<double> trial_;   ///< probabilities at a trial point
  std::vector<double> shift_;   ///< u_j of a trial step
  std::vector<double> lambda_, trial_lambda_, step_;
  std::vector<double> mean_, gradient_, direction_, scale_;
  std::vector<double> centred_;  ///< one state's centred values; the triangular solves' scratch
  std::vector<double> hessian_;  ///< n x n, row i, column k at i * n + k
  std::vector<double> factor_;   ///< n x n, the pivoted Cholesky factor
  std::vector<std::int32_t> order_;
};

}  // namespace maxent
