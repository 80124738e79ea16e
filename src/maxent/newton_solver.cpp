#include "maxent/newton_solver.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>

#include "detmath/exp_log.h"
#include "maxent/constraint_error.h"

namespace maxent {
namespace {

// A column whose variance under p is at most this share of its mean square
// is constant on the support, up to rounding: it gives no direction. (The
// variance of a constant column is rounding, about 1e-32 of its square; a
// column still varying near a boundary keeps a share of 1e-12 or more when
// the fit converges.)
constexpr double kConstantColumn = 1e-24;

// Pivots of the Hessian scaled to a unit diagonal at or below this are taken
// as 0: the column they would add is, within rounding, a combination of the
// columns already taken (a trait in both sets leaves about 1e-16).
constexpr double kPivotTolerance = 1e-12;

// A step whose shift u_j would raise a state's log-probability beyond
// this is taken as raising the dual: e^u would overflow.
constexpr double kLargestShift = 700.0;

// e^x - 1 without the cancellation of exp(x) - 1 for small x: below 2^-10
// the Taylor series to x^7 (its remainder is under 3e-26 of the value),
// above it the difference, whose rounding (2e-16) is then under 3e-13 of it.
double exp_minus_one(double x) {
  if (std::fabs(x) < 0x1p-10) {
    double sum = 1.0 / 5040.0;
    sum = sum * x + 1.0 / 720.0;
    sum = sum * x + 1.0 / 120.0;
    sum = sum * x + 1.0 / 24.0;
    sum = sum * x + 1.0 / 6.0;
    sum = sum * x + 0.5;
    sum = sum * x + 1.0;
    return sum * x;
  }
  return detmath::exp(x) - 1.0;
}

std::size_t size(std::int32_t n) { return static_cast<std::size_t>(n); }

}  // namespace

NewtonSolver::NewtonSolver(const SolverSettings& settings)
    : states_(settings.states),
      constraints_(settings.constraints),
      targets_(size(settings.constraints)),
      ca_values_(size(settings.constraints)),
      weight_(size(settings.states)),
      log_weight_(size(settings.states)),
      log_p_(size(settings.states)),
      trial_(size(settings.states)),
      trial_log_(size(settings.states)),
      faces_(settings.states, settings.constraints),
      support_(size(settings.states)),
      present_(size(settings.states)),
      on_face_(size(settings.states)),
      shift_(size(settings.states)),
      lambda_(size(settings.constraints)),
      trial_lambda_(size(settings.constraints)),
      step_(size(settings.constraints)),
      mean_(size(settings.constraints)),
      gradient_(size(settings.constraints)),
      direction_(size(settings.constraints)),
      scale_(size(settings.constraints)),
      centred_(size(settings.constraints)),
      hessian_(size(settings.constraints) * size(settings.constraints)),
      factor_(size(settings.constraints) * size(settings.constraints)),
      order_(size(settings.constraints)) {
  assert(states_ >= 0 && constraints_ >= 0);
}

void NewtonSolver::probabilities_at(MatrixView<const float> table, std::span<const double> lambda,
                                    std::span<double> p, std::span<double> log_p) const {
  const std::int32_t S = table.rows;
  // eta_j = sum_i lambda_i c(j, i), each sum in the order of the columns.
  for (std::int32_t j = 0; j < S; ++j) log_p[size(j)] = 0.0;
  for (std::int32_t i = 0; i < table.cols; ++i) {
    const float* column = table.column(i);
    const double l = lambda[size(i)];
    for (std::size_t j = 0; j < size(S); ++j) {
      log_p[j] = log_p[j] + l * static_cast<double>(column[j]);
    }
  }
  // ln p_j = ln w_j + eta_j - ln sum_k w_k e^(eta_k): the sum shifted by the
  // largest ln w_k + eta_k, so that its terms lie in (0, 1] and the largest
  // is 1. A probability below the double range is exactly 0 in the sums,
  // and its logarithm stays exact.
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < size(S); ++j) {
    if (weight_[j] > 0.0) {
      log_p[j] = log_weight_[j] + log_p[j];
      top = std::max(top, log_p[j]);
    }
  }
  double total = 0.0;
  for (std::size_t j = 0; j < size(S); ++j) {
    p[j] = weight_[j] > 0.0 ? detmath::exp(log_p[j] - top) : 0.0;
    total = total + p[j];
  }
  const double log_total = top + detmath::log(total);
  for (std::size_t j = 0; j < size(S); ++j) {
    if (weight_[j] > 0.0) {
      p[j] = p[j] / total;
      log_p[j] = log_p[j] - log_total;
    } else {
      log_p[j] = -std::numeric_limits<double>::infinity();
    }
  }
}

void NewtonSolver::moments(MatrixView<const float> table, std::span<const double> p) {
  const std::int32_t S = table.rows;
  const std::int32_t n = table.cols;
  for (std::int32_t i = 0; i < n; ++i) {
    const float* column = table.column(i);
    double sum = 0.0;
    for (std::size_t j = 0; j < size(S); ++j) sum = sum + p[j] * static_cast<double>(column[j]);
    mean_[size(i)] = sum;
    gradient_[size(i)] = sum - targets_[size(i)];
  }
  // H(i, k) = sum over states j, in order, of (p_j x_ji) x_jk with x the
  // centred values; the lower triangle.
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t k = 0; k <= i; ++k) hessian_[size(i * n + k)] = 0.0;
  }
  double* const x = centred_.data();
  for (std::int32_t j = 0; j < S; ++j) {
    const double pj = p[size(j)];
    if (pj == 0.0) continue;
    for (std::int32_t i = 0; i < n; ++i) {
      x[i] = static_cast<double>(table(j, i)) - mean_[size(i)];
    }
    for (std::int32_t i = 0; i < n; ++i) {
      const double a = pj * x[i];
      double* row = hessian_.data() + i * n;
      for (std::int32_t k = 0; k <= i; ++k) row[k] = row[k] + a * x[k];
    }
  }
}

std::int32_t NewtonSolver::direction(std::int32_t n) {
  // The Hessian scaled to a unit diagonal, D^-1 H D^-1, over the columns
  // that vary; solved for D d = -D^-1 g by a Cholesky factorisation with
  // diagonal pivoting (largest remaining pivot first, the lowest column on a
  // tie) that stops at the first pivot at or below the tolerance. The
  // columns left out keep a step of 0: the step lies in the span of the
  // columns taken, which is the Hessian's column space.
  auto H = [&](std::int32_t i, std::int32_t k) {
    return i >= k ? hessian_[size(i * n + k)] : hessian_[size(k * n + i)];
  };
  std::int32_t kept = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    direction_[size(i)] = 0.0;
    const double variance = H(i, i);
    const double mean = mean_[size(i)];
    if (variance > kConstantColumn * (variance + mean * mean)) {
      scale_[size(i)] = std::sqrt(variance);
      order_[size(kept++)] = i;
    }
  }
  // factor_ holds the scaled matrix by original column numbers, both
  // triangles; the factor's entry (a, b), a >= b, ends at
  // factor_(order a, order b).
  auto W = [&](std::int32_t i, std::int32_t k) -> double& { return factor_[size(i * n + k)]; };
  for (std::int32_t a = 0; a < kept; ++a) {
    const std::int32_t i = order_[size(a)];
    for (std::int32_t b = 0; b < kept; ++b) {
      const std::int32_t k = order_[size(b)];
      W(i, k) = H(i, k) / (scale_[size(i)] * scale_[size(k)]);
    }
  }
  std::int32_t rank = 0;
  for (; rank < kept; ++rank) {
    std::int32_t best = rank;
    for (std::int32_t a = rank + 1; a < kept; ++a) {
      const std::int32_t i = order_[size(a)];
      const std::int32_t b = order_[size(best)];
      if (W(i, i) > W(b, b)) best = a;
    }
    std::swap(order_[size(rank)], order_[size(best)]);
    const std::int32_t r = order_[size(rank)];
    if (!(W(r, r) > kPivotTolerance)) break;
    const double pivot = std::sqrt(W(r, r));
    W(r, r) = pivot;
    for (std::int32_t a = rank + 1; a < kept; ++a) {
      const std::int32_t i = order_[size(a)];
      W(i, r) = W(i, r) / pivot;
    }
    for (std::int32_t a = rank + 1; a < kept; ++a) {
      const std::int32_t i = order_[size(a)];
      for (std::int32_t b = rank + 1; b <= a; ++b) {
        const std::int32_t k = order_[size(b)];
        W(i, k) = W(i, k) - W(i, r) * W(k, r);
        W(k, i) = W(i, k);
      }
    }
  }
  // L y = -D^-1 g, then L' z = y, over the columns taken; d = D^-1 z.
  double* const y = centred_.data();
  for (std::int32_t a = 0; a < rank; ++a) {
    const std::int32_t i = order_[size(a)];
    double sum = -gradient_[size(i)] / scale_[size(i)];
    for (std::int32_t b = 0; b < a; ++b) sum = sum - W(i, order_[size(b)]) * y[b];
    y[a] = sum / W(i, i);
  }
  for (std::int32_t a = rank - 1; a >= 0; --a) {
    const std::int32_t i = order_[size(a)];
    double sum = y[a];
    for (std::int32_t b = a + 1; b < rank; ++b) {
      const std::int32_t k = order_[size(b)];
      sum = sum - W(k, i) * direction_[size(k)];
    }
    direction_[size(i)] = sum / W(i, i);
  }
  for (std::int32_t a = 0; a < rank; ++a) {
    const std::int32_t i = order_[size(a)];
    direction_[size(i)] = direction_[size(i)] / scale_[size(i)];
  }
  return rank;
}

bool NewtonSolver::dual_falls(MatrixView<const float> table, std::span<const double> p,
                              std::span<const double> log_p) {
  // F(lambda + s) - F(lambda) = ln sum_j p_j e^(u_j), u_j = sum_i s_i (c(j, i)
  // - const_i): the dual falls exactly when sum_j p_j (e^(u_j) - 1) < 0.
  // Near the optimum the fall is of the order of s^2 while F is of the order
  // of 1, so F itself could not show it; this sum can, as u is formed from
  // the step alone and e^u - 1 without cancellation. A state whose
  // probability is below the double range adds e^(ln p_j + u_j), which a
  // long step can make large.
  const std::int32_t S = table.rows;
  double* const u = shift_.data();
  for (std::int32_t j = 0; j < S; ++j) u[j] = 0.0;
  for (std::int32_t i = 0; i < table.cols; ++i) {
    const float* column = table.column(i);
    const double s = step_[size(i)];
    const double target = targets_[size(i)];
    for (std::int32_t j = 0; j < S; ++j) {
      u[j] = u[j] + s * (static_cast<double>(column[j]) - target);
    }
  }
  double change = 0.0;
  for (std::size_t j = 0; j < size(S); ++j) {
    if (weight_[j] == 0.0) continue;
    if (log_p[j] + u[j] > kLargestShift) return false;
    if (p[j] > 0.0) {
      change = change + p[j] * exp_minus_one(u[j]);
    } else {
      change = change + detmath::exp(log_p[j] + u[j]);
    }
  }
  return change < 0.0;
}

bool NewtonSolver::constraint_values(MatrixView<const float> table, std::span<const float> ra) {
  // The abundance-weighted means of the columns, Sum a_j c(j, i) / Sum a_j
  // over the states in order, in double precision: a point of the hull of
  // the present states' values, whatever the abundances sum to.
  double total = 0.0;
  for (std::size_t j = 0; j < size(table.rows); ++j) {
    if (!(ra[j] >= 0.0F)) return false;
    total = total + static_cast<double>(ra[j]);
  }
  if (!(total > 0.0)) return false;
  for (std::int32_t i = 0; i < table.cols; ++i) {
    const float* column = table.column(i);
    double sum = 0.0;
    for (std::size_t j = 0; j < size(table.rows); ++j) {
      sum = sum + static_cast<double>(ra[j]) * static_cast<double>(column[j]);
    }
    targets_[size(i)] = sum / total;
  }
  return true;
}

double NewtonSolver::smallest_on_support(std::span<const double> p) const {
  double smallest = std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < p.size(); ++j) {
    if (weight_[j] > 0.0) smallest = std::min(smallest, p[j]);
  }
  return smallest;
}

void NewtonSolver::start(MatrixView<const float> table, std::span<double> p,
                         std::span<double> log_p) {
  for (std::int32_t i = 0; i < table.cols; ++i) lambda_[size(i)] = 0.0;
  probabilities_at(table, lambda_, p, log_p);
  last_iteration_ = trace_.iterations + exact::kIterations;
}

NewtonSolver::Iteration NewtonSolver::iterate(MatrixView<const float> table, std::span<double> p,
                                              std::span<double> log_p, bool until_suspect) {
  const std::int32_t S = table.rows;
  const std::int32_t n = table.cols;
  const std::span<const double> targets(targets_.data(), size(n));
  const std::span<double> trial(trial_.data(), size(S));
  const std::span<double> trial_log(trial_log_.data(), size(S));
  for (;;) {
    if (detail::largest_constraint_error(table, targets, p) < exact::kTolerance) {
      trace_.end = NewtonEnd::converged;
      return Iteration::converged;
    }
    if (trace_.iterations == last_iteration_) {
      trace_.end = NewtonEnd::iterations;
      return Iteration::stopped;
    }
    moments(table, p);
    trace_.rank = direction(n);
    double slope = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
      slope = slope + gradient_[size(i)] * direction_[size(i)];
    }
    if (trace_.rank == 0 || !(slope < 0.0)) {
      trace_.end = NewtonEnd::no_direction;
      return Iteration::stopped;
    }
    // The step is halved until the dual falls; the fit goes on for as long
    // as it does.
    double length = 1.0;
    bool accepted = false;
    for (std::int32_t halving = 0; halving <= exact::kHalvings && !accepted; ++halving) {
      ++trace_.trials;
      for (std::int32_t i = 0; i < n; ++i) {
        step_[size(i)] = length * direction_[size(i)];
        trial_lambda_[size(i)] = lambda_[size(i)] + step_[size(i)];
      }
      accepted = dual_falls(table, p, log_p);
      length = length * 0.5;
    }
    if (!accepted) {
      trace_.end = NewtonEnd::no_decrease;
      return Iteration::stopped;
    }
    probabilities_at(table, trial_lambda_, trial, trial_log);
    std::copy(trial_lambda_.begin(), trial_lambda_.begin() + n, lambda_.begin());
    std::copy(trial.begin(), trial.end(), p.begin());
    std::copy(trial_log.begin(), trial_log.end(), log_p.begin());
    ++trace_.iterations;
    if (until_suspect && smallest_on_support(p) < exact::kEdgeSuspect) return Iteration::suspect;
  }
}

FitOutcome NewtonSolver::fit(MatrixView<const float> table, std::span<const float> ra,
                             std::span<const double> prior, std::span<double> probabilities,
                             std::span<double> log_probabilities) {
  assert(table.rows >= 0 && table.rows <= states_);
  assert(table.cols >= 0 && table.cols <= constraints_);
  trace_ = {};
  FitOutcome outcome;
  outcome.exact = true;
  const std::int32_t S = table.rows;
  const std::int32_t n = table.cols;
  ItscaleResult& result = outcome.result;
  if (S == 0) {
    result.stop = FitStop::no_states;
    return outcome;
  }
  // Abundances that are not a distribution (none positive, or one
  // negative) are stopped by CA's check, as the scaling solvers stop them.
  const bool distribution = constraint_values(table, ra);
  if (!distribution) {
    std::vector<float>& unused = ca_values_;
    outcome.constraints = CA(table, S, n, ra, unused);
    if (!outcome.constraints.ok()) return outcome;
    std::fill(targets_.begin(), targets_.end(), 0.0);
    for (std::int32_t i = 0; i < n; ++i) targets_[size(i)] = static_cast<double>(unused[size(i)]);
  }
  assert(prior.size() >= size(S) && probabilities.size() >= size(S));
  const std::span<double> p = probabilities.first(size(S));
  const std::span<double> log_p = log_probabilities.empty()
                                      ? std::span<double>(log_p_.data(), size(S))
                                      : log_probabilities.first(size(S));
  const std::span<const double> targets(targets_.data(), size(n));

  // The support, and its prior scaled by a power of 2 (exactly) so that its
  // largest value lies in [1, 2) and no sum of it overflows.
  double largest = 0.0;
  for (std::size_t j = 0; j < size(S); ++j) {
    const double q = prior[j];
    if (q > 0.0 && q <= std::numeric_limits<double>::max()) largest = std::max(largest, q);
  }
  if (largest == 0.0) {
    result.stop = FitStop::zero_total;
    return outcome;
  }
  const int exponent = std::ilogb(largest);
  for (std::size_t j = 0; j < size(S); ++j) {
    const double q = prior[j];
    const bool support = q > 0.0 && q <= std::numeric_limits<double>::max();
    weight_[j] = support ? std::ldexp(q, -exponent) : 0.0;
    log_weight_[j] = support ? detmath::log(weight_[j]) : 0.0;
  }

  // The edge is tested once, as soon as a probability of the support falls
  // below exact::kEdgeSuspect or the iteration stops short.
  start(table, p, log_p);
  Iteration end = iterate(table, p, log_p, distribution);
  if (distribution && end != Iteration::converged) {
    trace_.edge_tested = true;
    bool present_off_support = false;
    for (std::size_t j = 0; j < size(S); ++j) {
      support_[j] = weight_[j] > 0.0 ? 1 : 0;
      present_[j] = ra[j] > 0.0F ? 1 : 0;
      present_off_support = present_off_support || (present_[j] != 0 && support_[j] == 0);
    }
    // Present states off the support leave the constraint values beyond
    // its reach: no face holds them.
    if (!present_off_support) {
      const std::span<std::uint8_t> on_face(on_face_.data(), size(S));
      if (faces_
              .find(table, std::span<const std::uint8_t>(support_.data(), size(S)),
                    std::span<const std::uint8_t>(present_.data(), size(S)), on_face)
              .proper) {
        for (std::size_t j = 0; j < size(S); ++j) {
          if (on_face[j] == 0) weight_[j] = 0.0;
        }
        outcome.boundary = true;
        start(table, p, log_p);
      }
    }
    if (outcome.boundary || end == Iteration::suspect) end = iterate(table, p, log_p, false);
  }
  const bool converged = end == Iteration::converged;
  result.passes = trace_.iterations;
  result.cap_flag = converged ? 0 : 1;
  outcome.logs = !log_probabilities.empty();
  trace_.smallest = std::numeric_limits<double>::infinity();
  // The entropy as the scaling solvers give it: a single-precision running
  // sum, rounded after every term.
  float sum = 0.0f;
  for (std::size_t j = 0; j < size(S); ++j) {
    if (weight_[j] > 0.0) trace_.smallest = std::min(trace_.smallest, p[j]);
    if (p[j] > 0.0) sum = static_cast<float>(static_cast<double>(sum) + p[j] * log_p[j]);
  }
  result.entropy = -sum;
  outcome.constraint_error = detail::largest_constraint_error(table, targets, p);
  return outcome;
}

}  // namespace maxent
