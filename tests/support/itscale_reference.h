/*
 * Fits state probabilities to constraint targets by repeated scaling. The probabilities start at
 * the prior; each pass turns the ratio of target to fitted value of each constraint into a step,
 * multiplies each probability by the exponential of its summed steps, and divides by the total.
 * The caller's buffer is the working state, and a pass writes to it only after its last possible
 * stop, so a stopped fit leaves the last completed pass there.
 */
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/matrix.h"
#include "maxent/itscale.h"
#include "detmath/exp_log.h"

/// The plain form of itscale, written straight from its steps: scalar, one
/// sum at a time in its defined order, no copies and no vectors. The fast
/// fit must match it bit for bit; the benchmark uses it as the baseline.
namespace reference {

/// Called after every completed pass, as maxent::PassObserver is.
using PassCallback =
    std::function<void(std::int32_t pass, std::span<const double> p, double largest_change)>;

inline maxent::ItscaleResult itscale(MatrixView<const float> c, std::int32_t ngroups,
                                     std::int32_t n, std::span<const float> targets,
                                     std::span<const double> prior, std::span<double> probabilities,
                                     std::int32_t iteration_cap, float tolerance,
                                     const PassCallback& after_pass = {}) {
  using maxent::FitStop;
  maxent::ItscaleResult result;
  const std::int32_t S = ngroups;
  if (S == 0) {
    result.stop = FitStop::no_states;
    return result;
  }
  const auto states = static_cast<std::size_t>(S);
  const auto constraints = static_cast<std::size_t>(n);
  std::span<double> p = probabilities.first(states);
  std::vector<double> csums(constraints), step(constraints), weight(states);

  for (std::size_t j = 0; j < states; ++j) p[j] = prior[j];
  for (std::int32_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (std::int32_t j = 0; j < S; ++j) sum = sum + static_cast<double>(c(j, i));
    csums[static_cast<std::size_t>(i)] = sum;
  }

  bool converged = false;
  for (std::int32_t pass = 1; pass <= iteration_cap; ++pass) {
    result.passes = pass;
    // All steps come from the same p, before any state changes. With c = (0, 1), p = (0.5, 0.5)
    // and target 0.75, the ratio is 1.5 and the step log 1.5; the weights 0.5 and 0.75 sum to
    // 1.25, so p becomes (0.4, 0.6).
    for (std::int32_t i = 0; i < n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      double denom = 0.0;
      for (std::int32_t j = 0; j < S; ++j) {
        denom = denom + static_cast<double>(c(j, i)) * p[static_cast<std::size_t>(j)];
      }
      // NaN counts as zero here, so it stops the fit before the division.
      auto zero = [](double x) { return x == 0.0 || std::isnan(x); };
      if (zero(denom) || zero(targets[k]) || zero(csums[k])) {
        result.stop = FitStop::zero_term;
        result.denom = denom;
        result.target = targets[k];
        result.csum = csums[k];
        return result;
      }
      const double ratio = static_cast<double>(targets[k]) / denom;
      // Negated so that a NaN ratio stops too; ratio <= 0.0 would let it through.
      if (!(ratio > 0.0)) {
        result.stop = FitStop::log_argument;
        result.argument = ratio;
        return result;
      }
      step[k] = detmath::log(ratio) / csums[k];
    }

    double total = 0.0;
    for (std::int32_t j = 0; j < S; ++j) {
      double exponent = 0.0;
      for (std::int32_t i = 0; i < n; ++i) {
        exponent = exponent + static_cast<double>(c(j, i)) * step[static_cast<std::size_t>(i)];
      }
      if (exponent > detmath::kExpLimit) {
        result.stop = FitStop::exp_argument;
        result.argument = exponent;
        return result;
      }
      const auto k = static_cast<std::size_t>(j);
      weight[k] = detmath::exp(exponent) * p[k];
      total = total + weight[k];
    }
    if (total == 0.0) {
      result.stop = FitStop::zero_total;
      return result;
    }

    double largest = 0.0;
    for (std::size_t j = 0; j < states; ++j) {
      const double next = weight[j] / total;
      // Rounded to single first, so the convergence test sees the rounded change.
      const double change = static_cast<double>(static_cast<float>(std::fabs(next - p[j])));
      if (change > largest) largest = change;
      p[j] = next;
    }
    if (after_pass) after_pass(pass, p, largest);
    // Strict: a tolerance of 0 never converges and runs to the cap.
    if (static_cast<double>(tolerance) > largest) {
      converged = true;
      break;
    }
  }
  result.cap_flag = converged ? 0 : 1;

  float sum = 0.0f;
  for (std::size_t j = 0; j < states; ++j) {
    // Zero states are skipped because log(0) is not finite. The sum is rounded to single after
    // each term, so the order of states matters.
    if (p[j] > 0.0)
      sum = static_cast<float>(static_cast<double>(sum) + p[j] * detmath::log(p[j]));
  }
  result.entropy = -sum;
  return result;
}

}  // namespace reference
