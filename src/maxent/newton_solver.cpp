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

// A step that the floor held back but that leaves every probability above
// this was a long first step towards an optimum inside, cut back: the fit
// goes on. Held back at a point with a probability below it, twice in a row,
// the fit is creeping along the floor towards optimal multipliers that are
// not finite, and stops.
constexpr double kNearFloor = 1e-150;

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
      weight_(size(settings.states)),
      trial_(size(settings.states)),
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

bool NewtonSolver::probabilities_at(MatrixView<const float> table, std::span<const double> lambda,
                                    std::span<double> p, double& smallest) const {
  const std::int32_t S = table.rows;
  // eta_j = sum_i lambda_i c(j, i), each sum in the order of the columns.
  for (std::int32_t j = 0; j < S; ++j) p[size(j)] = 0.0;
  for (std::int32_t i = 0; i < table.cols; ++i) {
    const float* column = table.column(i);
    const double l = lambda[size(i)];
    for (std::size_t j = 0; j < size(S); ++j) p[j] = p[j] + l * static_cast<double>(column[j]);
  }
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < size(S); ++j) {
    if (weight_[j] > 0.0 && p[j] > top) top = p[j];
  }
  if (!std::isfinite(top)) return false;
  double total = 0.0;
  for (std::size_t j = 0; j < size(S); ++j) {
    p[j] = weight_[j] > 0.0 ? weight_[j] * detmath::exp(p[j] - top) : 0.0;
    total = total + p[j];
  }
  smallest = std::numeric_limits<double>::infinity();
  bool finite = true;
  for (std::size_t j = 0; j < size(S); ++j) {
    p[j] = p[j] / total;
    if (weight_[j] > 0.0) {
      if (!std::isfinite(p[j])) finite = false;
      smallest = std::min(smallest, p[j]);
    }
  }
  return finite && smallest >= floor_;
}

void NewtonSolver::moments(MatrixView<const float> table, std::span<const double> p) {
  const std::int32_t S = table.rows;
  const std::int32_t n = table.cols;
  for (std::int32_t i = 0; i < n; ++i) {
    const float* column = table.column(i);
    double sum = 0.0;
    for (std::size_t j = 0; j < size(S); ++j) sum = sum + p[j] * static_cast<double>(column[j]);
    mean_[size(i)] = sum;
    gradient_[size(i)] = sum - static_cast<double>(targets_[size(i)]);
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

bool NewtonSolver::dual_falls(MatrixView<const float> table, std::span<const double> p) {
  // F(lambda + s) - F(lambda) = ln sum_j p_j e^(u_j), u_j = sum_i s_i (c(j, i)
  // - const_i): the dual falls exactly when sum_j p_j (e^(u_j) - 1) < 0.
  // Near the optimum the fall is of the order of s^2 while F is of the order
  // of 1, so F itself could not show it; this sum can, as u is formed from
  // the step alone and e^u - 1 without cancellation.
  const std::int32_t S = table.rows;
  double* const u = shift_.data();
  for (std::int32_t j = 0; j < S; ++j) u[j] = 0.0;
  for (std::int32_t i = 0; i < table.cols; ++i) {
    const float* column = table.column(i);
    const double s = step_[size(i)];
    const double target = static_cast<double>(targets_[size(i)]);
    for (std::int32_t j = 0; j < S; ++j) {
      u[j] = u[j] + s * (static_cast<double>(column[j]) - target);
    }
  }
  double change = 0.0;
  for (std::size_t j = 0; j < size(S); ++j) {
    if (p[j] > 0.0) change = change + p[j] * exp_minus_one(u[j]);
  }
  return change < 0.0;
}

FitOutcome NewtonSolver::fit(MatrixView<const float> table, std::span<const float> ra,
                             std::span<const double> prior, std::span<double> probabilities) {
  assert(table.rows >= 0 && table.rows <= states_);
  assert(table.cols >= 0 && table.cols <= constraints_);
  trace_ = {};
  FitOutcome outcome;
  outcome.constraints = CA(table, table.rows, table.cols, ra, targets_);
  if (!outcome.constraints.ok()) return outcome;
  const std::int32_t S = table.rows;
  const std::int32_t n = table.cols;
  ItscaleResult& result = outcome.result;
  if (S == 0) {
    result.stop = FitStop::no_states;
    return outcome;
  }
  assert(prior.size() >= size(S) && probabilities.size() >= size(S));
  const std::span<double> p = probabilities.first(size(S));
  const std::span<const float> targets(targets_.data(), size(n));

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
    weight_[j] =
        q > 0.0 && q <= std::numeric_limits<double>::max() ? std::ldexp(q, -exponent) : 0.0;
  }
  for (std::int32_t i = 0; i < n; ++i) lambda_[size(i)] = 0.0;
  floor_ = exact::kFloor;
  double smallest = 0.0;
  probabilities_at(table, lambda_, p, smallest);
  floor_ = std::min(exact::kFloor, smallest);

  bool converged = false;
  bool floor_before = false;
  bool at_floor = false;
  for (;;) {
    if (detail::largest_constraint_error(table, targets, p) < exact::kTolerance) {
      converged = true;
      trace_.end = NewtonEnd::converged;
      break;
    }
    if (at_floor) {
      // The fit cannot move on without crossing the floor: the constraint
      // values lie on or beyond the boundary of what the states reach.
      trace_.end = NewtonEnd::floor;
      break;
    }
    if (trace_.iterations == exact::kIterations) {
      trace_.end = NewtonEnd::iterations;
      break;
    }
    moments(table, p);
    trace_.rank = direction(n);
    double slope = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
      slope = slope + gradient_[size(i)] * direction_[size(i)];
    }
    if (trace_.rank == 0 || !(slope < 0.0)) {
      trace_.end = NewtonEnd::no_direction;
      break;
    }
    double length = 1.0;
    double trial_smallest = 0.0;
    bool accepted = false;
    bool floor_hit = false;
    for (std::int32_t halving = 0; halving <= exact::kHalvings; ++halving) {
      ++trace_.trials;
      for (std::int32_t i = 0; i < n; ++i) {
        step_[size(i)] = length * direction_[size(i)];
        trial_lambda_[size(i)] = lambda_[size(i)] + step_[size(i)];
      }
      const std::span<double> trial(trial_.data(), size(S));
      if (probabilities_at(table, trial_lambda_, trial, trial_smallest)) {
        if (dual_falls(table, p)) {
          accepted = true;
          break;
        }
      } else if (trial_smallest < floor_) {
        floor_hit = true;
      }
      length = length * 0.5;
    }
    if (!accepted) {
      trace_.end = NewtonEnd::no_decrease;
      break;
    }
    std::copy(trial_lambda_.begin(), trial_lambda_.begin() + n, lambda_.begin());
    std::copy(trial_.begin(), trial_.begin() + S, p.begin());
    ++trace_.iterations;
    if (floor_hit) ++trace_.held_back;
    const bool held = floor_hit && trial_smallest < kNearFloor;
    at_floor = held && floor_before;
    floor_before = held;
  }

  result.passes = trace_.iterations;
  result.cap_flag = converged ? 0 : 1;
  trace_.smallest = std::numeric_limits<double>::infinity();
  // The entropy as the scaling solvers give it: a single-precision running
  // sum, rounded after every term.
  float sum = 0.0f;
  for (std::size_t j = 0; j < size(S); ++j) {
    if (weight_[j] > 0.0) trace_.smallest = std::min(trace_.smallest, p[j]);
    if (p[j] > 0.0) sum = static_cast<float>(static_cast<double>(sum) + p[j] * detmath::log(p[j]));
  }
  result.entropy = -sum;
  outcome.constraint_error = detail::largest_constraint_error(table, targets, p);
  return outcome;
}

}  // namespace maxent
