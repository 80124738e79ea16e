#include "maxent/newton_solver.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>

#include "common/capacity.h"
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

std::size_t size(std::int32_t n) { return static_cast<std::size_t>(n); }

std::size_t padded_states(std::int32_t S) { return size(detail::round_up(S, detail::kStateBlock)); }
std::size_t padded_constraints(std::int32_t n) {
  return size(detail::round_up(n, detail::kConstraintBlock));
}

}  // namespace

NewtonSolver::NewtonSolver(const SolverSettings& settings, Kernel kernel)
    : ops_(kernel == Kernel::avx2 ? &detail::kAvx2Ops : &detail::kBaselineOps),
      newton_ops_(kernel == Kernel::avx2 ? &detail::kAvx2NewtonOps : &detail::kBaselineNewtonOps),
      states_(settings.states),
      constraints_(settings.constraints),
      by_state_(padded_states(settings.states) * padded_constraints(settings.constraints)),
      by_constraint_(padded_states(settings.states) * size(settings.constraints)),
      targets_(padded_constraints(settings.constraints)),
      ca_values_(size(settings.constraints)),
      weight_(padded_states(settings.states)),
      log_weight_(padded_states(settings.states)),
      p_(padded_states(settings.states)),
      log_p_(padded_states(settings.states)),
      faces_(settings.states, settings.constraints, kernel),
      on_face_(size(settings.states)),
      shift_(padded_states(settings.states)),
      lambda_(size(settings.constraints)),
      trial_lambda_(size(settings.constraints)),
      mean_(padded_constraints(settings.constraints)),
      gradient_(size(settings.constraints)),
      direction_(size(settings.constraints)),
      scale_(size(settings.constraints)),
      centred_(size(settings.constraints)),
      hessian_(padded_constraints(settings.constraints) * padded_constraints(settings.constraints)),
      scratch_(2 * size(detail::kHessianBlock) * padded_constraints(settings.constraints)),
      factor_(size(settings.constraints) * size(settings.constraints)),
      order_(size(settings.constraints)) {
  assert(kernel_supported(kernel));
  assert(states_ >= 0 && constraints_ >= 0 && constraints_ <= cap::kMaxTraits);
}

void NewtonSolver::settle(std::span<const double> lambda) {
  // ln p_j = ln w_j + eta_j - ln sum_k w_k e^(eta_k): the sum shifted by the
  // largest ln w_k + eta_k, so that its terms lie in (0, 1] and the largest
  // is 1. A probability below the double range is exactly 0 in the sums,
  // and its logarithm stays exact.
  double top = 0.0;
  const double total = newton_ops_->exponentials(tables_, lambda.data(), log_weight_.data(),
                                                 weight_.data(), p_.data(), log_p_.data(), &top);
  const double log_total = top + detmath::log(total);
  smallest_ =
      newton_ops_->normalise(padded_, weight_.data(), total, log_total, p_.data(), log_p_.data());
  ops_->weighted_sums(tables_, p_.data(), mean_.data());
  const std::span<const double> means(mean_.data(), size(tables_.n));
  error_ = detail::largest_constraint_error(means, {targets_.data(), size(tables_.n)});
}

void NewtonSolver::moments() {
  for (std::int32_t i = 0; i < tables_.n; ++i) {
    gradient_[size(i)] = mean_[size(i)] - targets_[size(i)];
  }
  // H(i, k) = sum over states j, in order, of (p_j x_ji) x_jk with x the
  // centred values.
  newton_ops_->hessian(tables_, p_.data(), mean_.data(), scratch_.data(), hessian_.data());
}

std::int32_t NewtonSolver::direction(std::int32_t n) {
  // The Hessian scaled to a unit diagonal, D^-1 H D^-1, over the columns
  // that vary; solved for D d = -D^-1 g by a Cholesky factorisation with
  // diagonal pivoting (largest remaining pivot first, the lowest column on a
  // tie) that stops at the first pivot at or below the tolerance. The
  // columns left out keep a step of 0: the step lies in the span of the
  // columns taken, which is the Hessian's column space.
  const std::int32_t stride = tables_.row_stride;
  auto H = [&](std::int32_t i, std::int32_t k) {
    return i >= k ? hessian_[size(i * stride + k)] : hessian_[size(k * stride + i)];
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

void NewtonSolver::start() {
  for (std::int32_t i = 0; i < tables_.n; ++i) lambda_[size(i)] = 0.0;
  settle(lambda_);
  last_iteration_ = trace_.iterations + exact::kIterations;
}

NewtonSolver::Iteration NewtonSolver::iterate(bool until_suspect) {
  const std::int32_t n = tables_.n;
  for (;;) {
    if (error_ < exact::kTolerance) {
      trace_.end = NewtonEnd::converged;
      return Iteration::converged;
    }
    if (trace_.iterations == last_iteration_) {
      trace_.end = NewtonEnd::iterations;
      return Iteration::stopped;
    }
    moments();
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
    // as it does. F(lambda + s) - F(lambda) = ln sum_j p_j e^(u_j), u_j =
    // sum_i s_i (c(j, i) - const_i): the dual falls exactly when sum_j p_j
    // (e^(u_j) - 1) < 0. Near the optimum the fall is of the order of s^2
    // while F is of the order of 1, so F itself could not show it; this sum
    // can, as u is formed from the step alone and e^u - 1 without
    // cancellation. A state whose probability is below the double range
    // adds e^(ln p_j + u_j), which a long step can make large; one whose
    // e^u would overflow is taken as raising the dual. The u of the whole
    // step serve every halving: a halved step's are the same halved,
    // exactly.
    newton_ops_->shifts(tables_, direction_.data(), targets_.data(), shift_.data());
    double length = 1.0;
    bool accepted = false;
    for (std::int32_t halving = 0; halving <= exact::kHalvings && !accepted; ++halving) {
      ++trace_.trials;
      for (std::int32_t i = 0; i < n; ++i) {
        trial_lambda_[size(i)] = lambda_[size(i)] + length * direction_[size(i)];
      }
      bool too_long = false;
      const double change =
          newton_ops_->dual_change(padded_, shift_.data(), length, weight_.data(), p_.data(),
                                   log_p_.data(), kLargestShift, &too_long);
      accepted = !too_long && change < 0.0;
      length = length * 0.5;
    }
    if (!accepted) {
      trace_.end = NewtonEnd::no_decrease;
      return Iteration::stopped;
    }
    settle(trial_lambda_);
    std::copy(trial_lambda_.begin(), trial_lambda_.begin() + n, lambda_.begin());
    ++trace_.iterations;
    if (until_suspect && smallest_ < exact::kEdgeSuspect) return Iteration::suspect;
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
  tables_ = detail::copy_tables(table, S, n, by_state_.data(), by_constraint_.data());
  padded_ = detail::round_up(S, detail::kStateBlock);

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
  for (std::size_t j = 0; j < size(padded_); ++j) {
    const double q = j < size(S) ? prior[j] : 0.0;
    const bool support = q > 0.0 && q <= std::numeric_limits<double>::max();
    weight_[j] = support ? std::ldexp(q, -exponent) : 0.0;
  }
  newton_ops_->logarithms(padded_, weight_.data(), log_weight_.data());

  // The edge is tested once, as soon as a probability of the support falls
  // below exact::kEdgeSuspect or the iteration stops short.
  start();
  Iteration end = iterate(distribution);
  if (distribution && end != Iteration::converged) {
    trace_.edge_tested = true;
    // The support is that of the prior yet: weight_ > 0 where it is.
    const std::span<std::uint8_t> on_face(on_face_.data(), size(S));
    if (faces_.on_edge(table, prior.first(size(S)), ra, on_face)) {
      for (std::size_t j = 0; j < size(S); ++j) {
        if (on_face[j] == 0) weight_[j] = 0.0;
      }
      outcome.boundary = true;
      start();
    }
    if (outcome.boundary || end == Iteration::suspect) end = iterate(false);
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
    if (weight_[j] > 0.0) trace_.smallest = std::min(trace_.smallest, p_[j]);
    if (p_[j] > 0.0) sum = static_cast<float>(static_cast<double>(sum) + p_[j] * log_p_[j]);
  }
  result.entropy = -sum;
  outcome.constraint_error = error_;
  std::copy_n(p_.begin(), S, probabilities.begin());
  if (outcome.logs) std::copy_n(log_p_.begin(), S, log_probabilities.begin());
  return outcome;
}

}  // namespace maxent
