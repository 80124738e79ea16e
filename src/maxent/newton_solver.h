#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/matrix.h"
#include "maxent/face.h"
#include "maxent/itscale.h"
#include "maxent/newton_kernel.h"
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
/// A fit that ends with a probability of the support below this, or does
/// not converge, is tested for the edge (FaceFinder): constraint values
/// just inside an edge by rounding leave the states off it about 1e-16.
inline constexpr double kEdgeSuspect = 1e-10;
}  // namespace exact

/// How an exact fit ended.
enum class NewtonEnd : std::uint8_t {
  converged,      ///< constraint error below exact::kTolerance
  iterations,     ///< exact::kIterations steps taken
  no_decrease,    ///< exact::kHalvings halvings of a step gave no lower dual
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
  bool edge_tested = false;     ///< whether the fit was tested for the edge
  double smallest = 0.0;        ///< smallest probability of the support at the end
};

/// The maximum-entropy fit solved by Newton's method on its convex dual
///
///   F(lambda) = ln Z(lambda) - sum_i lambda_i const_i,
///   Z(lambda) = sum_j q_j exp(eta_j),   eta_j = sum_i lambda_i c(j, i),
///
/// with q the prior and const the constraint values: the abundance-weighted
/// means of the columns in double precision (abundances that are not a
/// distribution are stopped by CA's check, as the scaling solvers stop
/// them). From lambda = 0 (the prior), each step solves H d = -g, with the
/// gradient g_i = E_p[c_i] - const_i and the Hessian H the covariance of the
/// columns under p, and is halved until the dual falls; the fit goes on for
/// as long as it does. The probabilities are kept with their logarithms,
/// ln p_j = ln q_j + eta_j - ln Z, Z summed shifted by its largest term, so
/// that multipliers of any size keep every logarithm exact while
/// probabilities below the double range count as 0 in the sums. A fit that
/// ends unconverged or with a state of the support below
/// exact::kEdgeSuspect is tested for the edge: where the present states lie
/// on a proper face of the support's hull (FaceFinder), no finite
/// multipliers exist, and the fit is the one on that face's states from
/// lambda = 0, every other state 0, marked FitOutcome::boundary. A fit ends
/// converged, or flagged as capped (cap_flag 1, the last and best iterate
/// kept) by any other NewtonEnd. Double precision throughout, every sum over
/// the states in their order and the program's own exp and log, so the bits
/// depend neither on the machine nor on the thread count. The loops over the
/// states run in the vectorised kernels of `kernel` (newton_kernel.h), every
/// kernel giving the same bits; the means of an accepted point, and its
/// constraint error, serve the next step, and the shifts of a step's
/// exponents are formed once for all its halvings.
///
/// The prior's support is the states with a positive, finite prior; the other
/// states get probability 0. A fit of no states stops with
/// FitStop::no_states, one whose support is empty with FitStop::zero_total;
/// every other fit ends with FitStop::none. The settings' tolerance and
/// iteration cap are not used.
class NewtonSolver final : public Solver {
 public:
  /// Runs `kernel`, which the processor must support.
  explicit NewtonSolver(const SolverSettings& settings, Kernel kernel = best_kernel());

  FitOutcome fit(MatrixView<const float> table, std::span<const float> ra,
                 std::span<const double> prior, std::span<double> probabilities,
                 std::span<double> log_probabilities = {}) override;

  /// The last fit's trace.
  const NewtonTrace& trace() const { return trace_; }

 private:
  /// The constraint values of abundances `ra` into targets_; false when
  /// they are not a distribution (a negative one, or none positive).
  bool constraint_values(MatrixView<const float> table, std::span<const float> ra);
  /// How a stretch of Newton's iteration ended.
  enum class Iteration : std::uint8_t {
    converged,
    suspect,  ///< a probability of the support fell below exact::kEdgeSuspect
    stopped,  ///< by its step limit or a step that could not be taken
  };
  /// Starts the iteration at lambda = 0, with exact::kIterations steps.
  void start();
  /// Newton's iteration from where it stands; with `until_suspect`, it
  /// pauses after the first step that leaves a probability of the support
  /// below exact::kEdgeSuspect.
  Iteration iterate(bool until_suspect);
  /// Moves to `lambda`: the probabilities into p_, their logarithms into
  /// log_p_ (-inf off the support), their smallest on the support, the
  /// means and the constraint error.
  void settle(std::span<const double> lambda);
  /// Gradient and Hessian (lower triangle) under the current p.
  void moments();
  /// The Newton direction from the Hessian and the gradient; returns the rank.
  std::int32_t direction(std::int32_t n);

  const detail::KernelOps* ops_;
  const detail::NewtonOps* newton_ops_;
  std::int32_t states_;
  std::int32_t constraints_;
  std::int32_t padded_ = 0;  ///< the fit's S rounded up to detail::kStateBlock
  NewtonTrace trace_;
  std::int32_t last_iteration_ = 0;  ///< the step count at which the iteration stops
  detail::Tables tables_;            ///< the fit's table, as the kernels read it
  double error_ = 0.0;               ///< the constraint error of the current point
  double smallest_ = 0.0;            ///< its smallest probability of the support
  // Per state, the largest S rounded up to detail::kStateBlock; per
  // constraint, the largest n rounded up to detail::kConstraintBlock.
  // The kernels' arrays start on a cache line.
  detail::LineVector<double> by_state_, by_constraint_;  ///< the two copies of the table
  detail::LineVector<double> targets_;
  std::vector<float> ca_values_;           ///< CA's values, for abundances that are no distribution
  detail::LineVector<double> weight_;      ///< the prior scaled by a power of 2, 0 off the support
  detail::LineVector<double> log_weight_;  ///< ln weight_
  detail::LineVector<double> p_, log_p_;   ///< the current point's probabilities and logarithms
  FaceFinder faces_;
  std::vector<std::uint8_t> on_face_;  ///< the edge test's face
  detail::LineVector<double> shift_;   ///< u_j of a whole step
  std::vector<double> lambda_, trial_lambda_;
  detail::LineVector<double> mean_;
  std::vector<double> gradient_, direction_, scale_;
  std::vector<double> centred_;         ///< the triangular solves' scratch
  detail::LineVector<double> hessian_;  ///< row i, column k at i * the padded n + k
  detail::LineVector<double> scratch_;  ///< the Hessian's centred and weighted states
  std::vector<double> factor_;          ///< n x n, the pivoted Cholesky factor
  std::vector<std::int32_t> order_;
};

}  // namespace maxent
