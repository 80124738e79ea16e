#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/capacity.h"
#include "common/matrix.h"
#include "maxent/ca.h"
#include "maxent/itscale.h"

namespace textio {
class LineSink;
}

namespace maxent {

/// How a quadrat's probabilities are fitted. The two scaling kinds give the
/// same bits and differ only in speed; the exact kind solves the same
/// maximum-entropy problem to its optimum instead (newton_solver.h), so its
/// bits are its own.
enum class SolverKind : std::uint8_t {
  scaling,        ///< iterative scaling in the vectorised kernels (itscale): the default
  plain_scaling,  ///< iterative scaling in its plain scalar form (plain_itscale)
  exact,          ///< Newton's method on the convex dual (NewtonSolver), opt-in
};

/// How a fit that ran ended.
enum class FitStatus : std::uint8_t {
  converged,      ///< every constraint met to the solver's tolerance
  boundary,       ///< the constraint values lie on the edge of what the states reach: no finite
                  ///< multipliers; the states off that edge get 0 (the exact solver's fit)
  not_converged,  ///< the exact solver stopped before it met them
  pass_cap,       ///< iterative scaling reached its pass cap
};

/// Every status, in the order the outputs count them.
inline constexpr FitStatus kFitStatuses[] = {FitStatus::converged, FitStatus::boundary,
                                             FitStatus::not_converged, FitStatus::pass_cap};

/// The name of `status` in the outputs: "converged", "boundary",
/// "not_converged" or "pass_cap".
const char* status_name(FitStatus status);

/// What one quadrat's fit found: the check of its constraint values, then
/// the fit. A CA failure points into the tables the fit was given, so they
/// must still hold the quadrat when the failure is reported.
struct FitOutcome {
  CaOutcome constraints;  ///< the check of the constraint values
  ItscaleResult result;   ///< left at its default when CA failed
  /// Of an ok fit: the largest over the constraints i of
  /// |sum over states j of p(j) c(j, i) - const(i)| / |const(i)| for the
  /// probabilities returned, in double precision; 0 without constraints or
  /// when the fit failed. A diagnostic only: nothing else depends on it.
  double constraint_error = 0.0;
  /// Whether the fit wrote the natural logarithms of its probabilities
  /// (-inf for a probability of 0), exact where a probability is below the
  /// double range: the exact solver's, when asked for them.
  bool logs = false;
  /// Whether the exact solver fitted it (whose fits end not converged
  /// rather than at a pass cap).
  bool exact = false;
  /// Whether the constraint values lie on the edge of what the states of
  /// the prior's support reach (the smallest face of their hull that holds
  /// every present state is a proper face). The exact solver's fit is then
  /// the one on that face; iterative scaling's fit is its own.
  bool boundary = false;

  bool ok() const { return constraints.ok() && result.ok(); }
  /// Passes used (0 when CA failed).
  std::int32_t passes() const { return result.passes; }
  /// Whether the iteration cap, not convergence, ended the passes of an ok fit.
  bool cap_reached() const { return result.cap_flag != 0; }
  /// How an ok fit ended; the edge takes precedence over the cap.
  FitStatus status() const {
    if (boundary) return FitStatus::boundary;
    if (!cap_reached()) return FitStatus::converged;
    return exact ? FitStatus::not_converged : FitStatus::pass_cap;
  }
  /// Writes the report of a failed outcome (CA's, or else itscale's) to
  /// `console`; a mathematical function's stop has none. Only for outcomes
  /// that are not ok().
  void report(textio::LineSink& console) const;
  /// Ends the run after a failed outcome: with status 1 after its report, or
  /// with the error line of the mathematical function that stopped it.
  [[noreturn]] void end_run() const;
};

/// One thread's fitter of quadrats, with working storage for the largest fit
/// it was made for, allocated once.
class Solver {
 public:
  virtual ~Solver() = default;

  /// Fits the probabilities of the states to the constraint values that the
  /// abundances `ra` give on the columns of `table` (CA), starting from
  /// `prior`: table.rows states and table.cols constraints, no more than the
  /// solver was made for. Writes nothing and never throws, so that fits can
  /// run side by side; the caller reports a failure in its turn, with
  /// FitOutcome::report and FitOutcome::end_run. A solver that keeps the
  /// logarithms of its probabilities writes them to `log_probabilities`
  /// when that is not empty, and says so in FitOutcome::logs.
  virtual FitOutcome fit(MatrixView<const float> table, std::span<const float> ra,
                         std::span<const double> prior, std::span<double> probabilities,
                         std::span<double> log_probabilities = {}) = 0;
};

/// What a solver is made for.
struct SolverSettings {
  SolverKind kind = SolverKind::scaling;
  /// Fits stop when no probability changes by `tolerance` or more, or after
  /// `iteration_cap` passes (the scaling kinds; the exact kind has its own
  /// stopping rule and ignores both).
  float tolerance = 0.0F;
  std::int32_t iteration_cap = cap::kIterationCap;
  /// The largest fit it will be given: states, and constraints (at most
  /// cap::kMaxTraits).
  std::int32_t states = cap::kMaxStates;
  std::int32_t constraints = cap::kMaxTraits;
};

/// A solver of `settings.kind`, its storage allocated here once; the scaling
/// solver runs the fastest kernel this processor has.
std::unique_ptr<Solver> make_solver(const SolverSettings& settings);

}  // namespace maxent
