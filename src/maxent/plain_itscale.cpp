/*
 * Fits state probabilities to target column averages by repeated multiplicative scaling. It starts
 * from the prior; each pass first derives one log step per constraint from the current
 * probabilities, then multiplies every state by the exponential of its combined steps and divides
 * by the new total. The passes end when no probability moves by as much as the tolerance, when the
 * cap is reached, or at a term that allows no step, which is returned with the values behind it.
 * The workspace lends the scratch arrays, so two calls must not share one at the same time.
 */
#include "maxent/plain_itscale.h"

#include <cassert>
#include <cmath>
#include <cstddef>

#include "detmath/exp_log.h"

namespace maxent {

PlainWorkspace::PlainWorkspace(std::int32_t states, std::int32_t constraints)
    : csums_(static_cast<std::size_t>(constraints)),
      step_(static_cast<std::size_t>(constraints)),
      weight_(static_cast<std::size_t>(states)) {
  assert(states >= 0 && constraints >= 0);
}

ItscaleResult plain_itscale(PlainWorkspace& workspace, MatrixView<const float> c,
                            std::int32_t ngroups, std::int32_t n, std::span<const float> targets,
                            std::span<const double> prior, std::span<double> probabilities,
                            std::int32_t iteration_cap, float tolerance, PassObserver* observer) {
  ItscaleResult result;
  const std::int32_t S = ngroups;
  if (S == 0) {
    result.stop = FitStop::no_states;
    return result;
  }
  assert(S > 0 && S <= workspace.states() && S <= c.ld);
  assert(n >= 0 && n <= workspace.constraints() && n <= c.cols);
  assert(targets.size() >= static_cast<std::size_t>(n));
  assert(prior.size() >= static_cast<std::size_t>(S) &&
         probabilities.size() >= static_cast<std::size_t>(S));
  const auto states = static_cast<std::size_t>(S);
  std::span<double> p = probabilities.first(states);
  double* const csums = workspace.csums_.data();
  double* const step = workspace.step_.data();
  double* const weight = workspace.weight_.data();

  // The prior is taken as it is, not renormalised.
  for (std::size_t j = 0; j < states; ++j) p[j] = prior[j];
  // Plain column sums, not weighted by p: they stay fixed for the whole fit and divide every log
  // step.
  for (std::int32_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (std::int32_t j = 0; j < S; ++j) sum = sum + static_cast<double>(c(j, i));
    csums[i] = sum;
  }

  bool converged = false;
  for (std::int32_t pass = 1; pass <= iteration_cap; ++pass) {
    result.passes = pass;
    for (std::int32_t i = 0; i < n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      double denom = 0.0;
      for (std::int32_t j = 0; j < S; ++j) {
        denom = denom + static_cast<double>(c(j, i)) * p[static_cast<std::size_t>(j)];
      }
      // A value that is not a number cannot give a step either.
      auto zero = [](double x) { return x == 0.0 || std::isnan(x); };
      // Tested before the divisions below, which need denom and csums[i] nonzero.
      if (zero(denom) || zero(targets[k]) || zero(csums[i])) {
        result.stop = FitStop::zero_term;
        result.denom = denom;
        result.target = targets[k];
        result.csum = csums[i];
        return result;
      }
      const double ratio = static_cast<double>(targets[k]) / denom;
      // Target and denom of opposite signs end here, as a negative ratio has no logarithm; the
      // negated test also catches a ratio that is not a number.
      if (!(ratio > 0.0)) {
        result.stop = FitStop::log_argument;
        result.argument = ratio;
        return result;
      }
      // With c = 1 and 3, p = 0.5 each and target 2.5: denom is 2, the ratio 1.25, the step
      // ln(1.25) / 4 = 0.0558. The new p is about 0.472 and 0.528, average 2.056, so one pass only
      // moves towards the target.
      step[i] = detmath::log(ratio) / csums[i];
    }

    double total = 0.0;
    for (std::int32_t j = 0; j < S; ++j) {
      double exponent = 0.0;
      for (std::int32_t i = 0; i < n; ++i) {
        exponent = exponent + static_cast<double>(c(j, i)) * step[i];
      }
      if (exponent > detmath::kExpLimit) {
        result.stop = FitStop::exp_argument;
        result.argument = exponent;
        return result;
      }
      // Kept apart from p, so that a stop in this loop leaves p as the last finished pass made it.
      weight[j] = detmath::exp(exponent) * p[static_cast<std::size_t>(j)];
      total = total + weight[j];
    }
    if (total == 0.0) {
      result.stop = FitStop::zero_total;
      return result;
    }

    // Each change is rounded to single precision before the comparison.
    double largest = 0.0;
    for (std::size_t j = 0; j < states; ++j) {
      const double next = weight[j] / total;
      const double change = static_cast<double>(static_cast<float>(std::fabs(next - p[j])));
      if (change > largest) largest = change;
      p[j] = next;
    }
    if (observer != nullptr) observer->after_pass(pass, p, largest);
    // The comparison is strict: a tolerance of 0 runs to the cap even when nothing changes any
    // more.
    if (static_cast<double>(tolerance) > largest) {
      converged = true;
      break;
    }
  }
  result.cap_flag = converged ? 0 : 1;

  // A single-precision running sum, rounded after every term.
  float sum = 0.0f;
  for (std::size_t j = 0; j < states; ++j) {
    // States at 0 are skipped: p ln p tends to 0 there, but the logarithm itself is not finite.
    if (p[j] > 0.0) sum = static_cast<float>(static_cast<double>(sum) + p[j] * detmath::log(p[j]));
  }
  result.entropy = -sum;
  return result;
}

}  // namespace maxent
