#include "maxent/solver.h"

#include <cassert>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "maxent/constraint_error.h"
#include "maxent/face.h"
#include "maxent/newton_solver.h"
#include "maxent/plain_itscale.h"
#include "runtime/run_stop.h"

namespace maxent {

// The constraints are looked at first: when CA fails, fit returns before any scaling, so result
// then holds only its defaults.
void FitOutcome::report(textio::LineSink& console) const {
  assert(!ok() && "an outcome that did not fail has no report");
  if (!constraints.ok()) {
    write_report(console, constraints);
  } else {
    write_report(console, result);
  }
}

void FitOutcome::end_run() const {
  if (!constraints.ok()) runtime::stop_run(runtime::kExitFailed);
  if (!result.ok()) maxent::end_run(result);
  assert(false && "an outcome that did not fail does not end the run");
  // A library's caller (an R session) survives the programming error.
  throw std::logic_error("an outcome that did not fail does not end the run");
}

const char* status_name(FitStatus status) {
  switch (status) {
    case FitStatus::boundary:
      return "boundary";
    case FitStatus::not_converged:
      return "not_converged";
    case FitStatus::pass_cap:
      return "pass_cap";
    case FitStatus::converged:
      break;
  }
  return "converged";
}

namespace detail {

namespace {

/// The larger of `largest` and the miss of `target` by the fitted mean
/// `sum`, relative (absolute for a target of 0); a miss that is not a number
/// is the largest.
double fold_miss(double largest, double sum, double target) {
  const double miss = std::fabs(sum - target);
  const double error = target == 0.0 ? miss : miss / std::fabs(target);
  return error <= largest ? largest : error;
}

template <class Target>
double largest_miss(MatrixView<const float> table, std::span<const Target> targets,
                    std::span<const double> p) {
  double largest = 0.0;
  for (std::int32_t i = 0; i < table.cols; ++i) {
    const float* column = table.column(i);
    double sum = 0.0;
    for (std::size_t j = 0; j < p.size(); ++j) sum = sum + p[j] * static_cast<double>(column[j]);
    largest = fold_miss(largest, sum, static_cast<double>(targets[static_cast<std::size_t>(i)]));
  }
  return largest;
}

}  // namespace

double largest_constraint_error(MatrixView<const float> table, std::span<const float> targets,
                                std::span<const double> p) {
  return largest_miss(table, targets, p);
}

double largest_constraint_error(MatrixView<const float> table, std::span<const double> targets,
                                std::span<const double> p) {
  return largest_miss(table, targets, p);
}

double largest_constraint_error(std::span<const double> means, std::span<const double> targets) {
  double largest = 0.0;
  for (std::size_t i = 0; i < means.size(); ++i) largest = fold_miss(largest, means[i], targets[i]);
  return largest;
}

}  // namespace detail

namespace {

using detail::largest_constraint_error;

// CA, then the fit of one form of iterative scaling, then the check of the
// constraint values; `Form` supplies the fit with its storage.
template <class Form>
class ScalingSolver final : public Solver {
 public:
  explicit ScalingSolver(const SolverSettings& settings)
      : tolerance_(settings.tolerance),
        iteration_cap_(settings.iteration_cap),
        states_(settings.states),
        targets_(static_cast<std::size_t>(settings.constraints)),
        form_(settings.states, settings.constraints),
        faces_(settings.states, settings.constraints),
        on_face_(static_cast<std::size_t>(settings.states)) {}

  FitOutcome fit(MatrixView<const float> table, std::span<const float> ra,
                 std::span<const double> prior, std::span<double> probabilities,
                 std::span<double> /*log_probabilities*/ = {}) override {
    assert(table.rows >= 0 && table.rows <= states_);
    assert(table.cols >= 0 && static_cast<std::size_t>(table.cols) <= targets_.size());
    FitOutcome outcome;
    outcome.constraints = CA(table, table.rows, table.cols, ra, targets_);
    if (!outcome.constraints.ok()) return outcome;
    const std::span<const float> targets(targets_.data(), static_cast<std::size_t>(table.cols));
    outcome.result = form_.fit(table, targets, prior, probabilities, iteration_cap_, tolerance_);
    if (outcome.result.ok()) {
      const auto S = static_cast<std::size_t>(table.rows);
      outcome.constraint_error = largest_constraint_error(table, targets, probabilities.first(S));
      // Every iterative fit is tested for the edge (its probabilities left
      // as they are): iterative scaling converges on the edge too, the
      // states off it still holding some 1e-6 at a tolerance of 1e-6, so no
      // threshold on its probabilities tells the edge.
      outcome.boundary =
          faces_.on_edge(table, prior, ra, std::span<std::uint8_t>(on_face_.data(), S));
    }
    return outcome;
  }

 private:
  float tolerance_;
  std::int32_t iteration_cap_;
  std::int32_t states_;
  std::vector<float> targets_;
  Form form_;
  FaceFinder faces_;
  std::vector<std::uint8_t> on_face_;  ///< the edge test's face
};

// The forms: the vectorised kernels, and the plain scalar loops.
struct Vectorised {
  ItscaleWorkspace workspace;
  Vectorised(std::int32_t states, std::int32_t constraints) : workspace(states, constraints) {}
  ItscaleResult fit(MatrixView<const float> table, std::span<const float> targets,
                    std::span<const double> prior, std::span<double> probabilities,
                    std::int32_t iteration_cap, float tolerance) {
    return itscale(workspace, table, table.rows, table.cols, targets, prior, probabilities,
                   iteration_cap, tolerance);
  }
};

struct Plain {
  PlainWorkspace workspace;
  Plain(std::int32_t states, std::int32_t constraints) : workspace(states, constraints) {}
  ItscaleResult fit(MatrixView<const float> table, std::span<const float> targets,
                    std::span<const double> prior, std::span<double> probabilities,
                    std::int32_t iteration_cap, float tolerance) {
    // No observer is passed, so the passes go unwatched here; a caller that wants them calls
    // plain_itscale directly.
    return plain_itscale(workspace, table, table.rows, table.cols, targets, prior, probabilities,
                         iteration_cap, tolerance);
  }
};

}  // namespace

std::unique_ptr<Solver> make_solver(const SolverSettings& settings) {
  switch (settings.kind) {
    case SolverKind::scaling:
      return std::make_unique<ScalingSolver<Vectorised>>(settings);
    case SolverKind::plain_scaling:
      return std::make_unique<ScalingSolver<Plain>>(settings);
    case SolverKind::exact:
      return std::make_unique<NewtonSolver>(settings);
  }
  // Reached only by a value outside the enumerators handled above; with asserts compiled out it
  // gets the vectorised scaling solver.
  assert(false && "unknown solver kind");
  return std::make_unique<ScalingSolver<Vectorised>>(settings);
}

}  // namespace maxent
