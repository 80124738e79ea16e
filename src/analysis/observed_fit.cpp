#include "analysis/observed_fit.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include <oneapi/tbb/enumerable_thread_specific.h>

#include "analysis/in_order.h"
#include "analysis/run_observer.h"
#include "detmath/checked.h"
#include "detmath/exp_log.h"
#include "maxent/solver.h"
#include "numeric/lsq.h"
#include "numeric/rsquare.h"
#include "numeric/svd.h"

namespace analysis {
namespace {

// Singular values below this share of the largest (times the number of
// states) are taken as zero: collinear model columns, such as a trait chosen
// twice, then share their multiplier instead of blowing it up.
constexpr float kSingularTolerance = 1.0e-6F;

// Steps of an exact fit and passes of an iterative one, at the low end of
// what they take: a fit is counted short rather than long, so that a chunk
// of them never takes much longer than it aims to.
constexpr double kNewtonSteps = 6.0;
constexpr double kScalingPasses = 100.0;

// What a quadrat's slot holds of each state in flight besides its record:
// the state's term of D, and what observers make of it beforehand (the text
// of a row of fitted.csv and of a line of observed-predicted.txt take about
// 120 bytes).
constexpr std::size_t kSlotBytesPerState = sizeof(double) + 160;

}  // namespace

float quadrat_number(const FitInput& in, std::int32_t position) {
  return in.abundance
      .quadrat[static_cast<std::size_t>(position - 1) * static_cast<std::size_t>(in.S)];
}

double fit_work(const FitInput& in, std::int32_t n) {
  const double S = in.S;
  const double columns = n;
  if (in.solver == maxent::SolverKind::exact) {
    // The Hessian's S n (n + 1) / 2, the gradient's and a trial point's S n.
    return kNewtonSteps * S * (columns * (columns + 1.0) / 2.0 + 2.0 * columns);
  }
  return kScalingPasses * S * 2.0 * columns;
}

Model build_model(const FitInput& in) {
  Model model;
  model.S = in.S;
  model.C = in.sets.n_cond;
  model.G = in.sets.n_sig;
  model.columns = input::model_columns(in.sets);
  const std::int32_t n = model.C + model.G;
  const auto states = static_cast<std::size_t>(in.S);
  const auto columns = static_cast<std::size_t>(n + 1);
  model.traits.assign(states * static_cast<std::size_t>(n), 0.0F);
  model.u.assign(states * columns, 0.0F);
  model.w.assign(columns, 0.0F);
  model.v.assign(columns * columns, 0.0F);
  MatrixView<float> traits{model.traits.data(), in.S, n, in.S};
  // The design table is laid out in u itself, and svdcmp turns it into the left factor in place.
  // The fits need the plain trait values, hence the separate copy in traits.
  MatrixView<float> design{model.u.data(), in.S, n + 1, in.S};
  MatrixView<const float> cond = in.tables.cond_view(in.S, in.sets);
  MatrixView<const float> sig = in.tables.sig_view(in.S, in.sets);
  for (std::int32_t i = 0; i < in.S; ++i) {
    design(i, 0) = 1.0F;
    // Design columns sit one to the right of the trait columns: with C = 2 and G = 1 the design
    // holds 1.0, both conditioning columns, then the significance column.
    for (std::int32_t k = 0; k < model.C; ++k) traits(i, k) = design(i, k + 1) = cond(i, k);
    for (std::int32_t k = 0; k < model.G; ++k) {
      traits(i, model.C + k) = design(i, model.C + k + 1) = sig(i, k);
    }
  }
  MatrixView<float> v{model.v.data(), n + 1, n + 1, n + 1};
  model.unconverged = numeric::svdcmp(design, model.w, v);
  // Must follow the factoring and precede any back-substitution. For 50 states the cutoff is
  // 5.0e-5 of the largest singular value.
  numeric::svedit(model.w, in.S, kSingularTolerance);
  return model;
}

ObservedFit observed_fit(const FitInput& in, const Model& model, RunObserver& observer) {
  const std::int32_t S = in.S;
  const std::int32_t n = model.C + model.G;
  const auto states = static_cast<std::size_t>(S);
  MatrixView<const float> u{model.u.data(), S, n + 1, S};
  MatrixView<const float> v{model.v.data(), n + 1, n + 1, n + 1};
  std::span<const float> w(model.w);
  auto quadrat_lines = [&](std::int64_t q) { return static_cast<std::size_t>(q) * states; };

  ObservedFit fit;
  const std::size_t lines = quadrat_lines(in.Q);
  fit.predicted.assign(lines, 0.0);
  fit.reference.assign(lines, 0.0);
  // The exact solver keeps the logarithms of its probabilities, which every
  // logarithm of a fit below is taken from.
  const bool logs = in.solver == maxent::SolverKind::exact;
  if (logs) {
    fit.predicted_log.assign(lines, 0.0);
    fit.reference_log.assign(lines, 0.0);
  }
  const auto log_lines = [&](std::vector<double>& store, std::size_t first) {
    return logs ? std::span<double>(store.data() + first, states) : std::span<double>();
  };
  fit.mean_abs.assign(static_cast<std::size_t>(n + 1), 0.0F);

  // The fits of a quadrat leave their probabilities in the quadrat's lines
  // of the stores, and their outcomes, terms of D, multipliers and what the
  // observers make of them beforehand in its slot, until its turn comes.
  struct QuadratFits {
    maxent::FitOutcome reference;
    maxent::FitOutcome full;
    std::vector<double> D_terms;  ///< by state
    std::vector<float> multipliers;
    bool has_multipliers = false;
    double D_term = 0.0;
    std::any prepared;
    // What stopped the work after the fits (the logarithm of a probability
    // of 0, say), thrown at the quadrat's commit, in quadrat order.
    std::exception_ptr failure;
  };
  const Flight flight =
      plan_flight(in.threads, sizeof(QuadratFits) + states * kSlotBytesPerState, in.Q,
                  (model.C > 0 ? fit_work(in, model.C) : 0.0) + fit_work(in, n));
  std::vector<QuadratFits> ring(flight.slots);
  const maxent::SolverSettings solver_settings{in.solver, in.tolerance, in.iteration_cap, S, n};
  tbb::enumerable_thread_specific<std::unique_ptr<maxent::Solver>> solvers(
      [&] { return maxent::make_solver(solver_settings); });
  tbb::enumerable_thread_specific<std::vector<double>> log_ratios(states);

  // A state's term of D: o ln(p_full / p_ref) formed in double precision;
  // from the logarithms, a state of abundance 0 adds nothing.
  const auto D_term_of = [&](std::size_t line) {
    const float o = in.abundance.abundance[line];
    if (!logs) return o * detmath::ln(fit.predicted[line] / fit.reference[line]);
    if (o > 0.0F) return o * (fit.predicted_log[line] - fit.reference_log[line]);
    return 0.0;
  };
  const auto result_of = [&](std::int64_t q, const QuadratFits& fits) {
    const std::size_t first = quadrat_lines(q);
    const auto position = static_cast<std::int32_t>(q + 1);
    QuadratResult result;
    result.position = position;
    result.quadrat_number = quadrat_number(in, position);
    result.multipliers = fits.multipliers;
    result.reference = summary_of(fits.reference, model.C > 0);
    result.full = summary_of(fits.full, true);
    result.D_term = fits.D_term;
    result.observed = std::span<const float>(in.abundance.abundance.data() + first, states);
    result.prior = std::span<const double>(in.abundance.prior.data() + first, states);
    result.predicted = std::span<const double>(fit.predicted.data() + first, states);
    result.reference_predicted = std::span<const double>(fit.reference.data() + first, states);
    if (logs) {
      result.predicted_log = std::span<const double>(fit.predicted_log.data() + first, states);
      result.reference_log = std::span<const double>(fit.reference_log.data() + first, states);
    }
    return result;
  };

  // The quadrat's terms of D and their sum, its multipliers and what the
  // observers make of them, from its fits, as they are done.
  const auto made_of_fits = [&](std::int64_t q, QuadratFits& fits) {
    const std::size_t first = quadrat_lines(q);
    fits.D_terms.resize(states);
    fits.D_term = 0.0;
    for (std::size_t i = 0; i < states; ++i) {
      fits.D_terms[i] = D_term_of(first + i);
      fits.D_term = fits.D_term + fits.D_terms[i];
    }
    // A fit on the edge has no finite multipliers.
    fits.multipliers.assign(static_cast<std::size_t>(n + 1), 0.0F);
    fits.has_multipliers = !(fits.full.boundary && logs);
    if (!fits.has_multipliers) {
      std::fill(fits.multipliers.begin(), fits.multipliers.end(),
                std::numeric_limits<float>::quiet_NaN());
    } else {
      std::vector<double>& log_ratio = log_ratios.local();
      const double* prior = in.abundance.prior.data() + first;
      const double* full = fit.predicted.data() + first;
      const double* full_log = logs ? fit.predicted_log.data() + first : nullptr;
      for (std::size_t i = 0; i < states; ++i) {
        log_ratio[i] = logs ? full_log[i] - detmath::ln(prior[i]) : detmath::ln(full[i] / prior[i]);
      }
      numeric::svbacksub(u, w, v, log_ratio, fits.multipliers);
    }
    fits.prepared = observer.prepare_quadrat(result_of(q, fits));
  };

  InOrderSteps steps;
  steps.work = [&](std::int64_t q, std::size_t slot) {
    const std::size_t first = quadrat_lines(q);
    std::span<const float> ra(in.abundance.abundance.data() + first, states);
    std::span<const double> prior(in.abundance.prior.data() + first, states);
    std::span<double> reference(fit.reference.data() + first, states);
    QuadratFits& fits = ring[slot];
    fits.reference = {};
    fits.full = {};
    fits.prepared.reset();
    maxent::Solver& fitter = *solvers.local();
    const std::span<double> reference_log = log_lines(fit.reference_log, first);
    if (model.C > 0) {
      fits.reference =
          fitter.fit(model.trait_view(S, model.C), ra, prior, reference, reference_log);
    } else {
      std::copy(prior.begin(), prior.end(), reference.begin());
      for (std::size_t i = 0; i < reference_log.size(); ++i) {
        reference_log[i] = detmath::log(prior[i]);
      }
    }
    if (fits.reference.ok()) {
      fits.full = fitter.fit(model.trait_view(S, n), ra, prior,
                             std::span<double>(fit.predicted.data() + first, states),
                             log_lines(fit.predicted_log, first));
    }
    // A failed fit ends the run at its commit.
    fits.failure = nullptr;
    if (!fits.reference.ok() || !fits.full.ok()) return;
    try {
      made_of_fits(q, fits);
    } catch (...) {
      fits.failure = std::current_exception();
    }
  };

  std::int32_t with_multipliers = 0;
  steps.commit = [&](std::int64_t q, std::size_t slot) {
    QuadratFits& fits = ring[slot];
    const auto position = static_cast<std::int32_t>(q + 1);
    for (const maxent::FitOutcome* outcome : {&fits.reference, &fits.full}) {
      if (!outcome->ok()) {
        observer.fit_failed(0, position, quadrat_number(in, position), *outcome);
        outcome->end_run();
      }
    }
    if (fits.failure) std::rethrow_exception(fits.failure);
    // D is a single-precision running sum over quadrats and states in file
    // order.
    for (const double term : fits.D_terms) fit.D = static_cast<float>(fit.D + term);
    if (fits.has_multipliers) {
      for (std::size_t j = 0; j < fits.multipliers.size(); ++j) {
        fit.mean_abs[j] = static_cast<float>(static_cast<double>(fit.mean_abs[j]) +
                                             std::fabs(fits.multipliers[j]));
      }
      ++with_multipliers;
    }
    QuadratResult result = result_of(q, fits);
    result.prepared = &fits.prepared;
    observer.quadrat_fitted(result);
  };
  run_in_order(in.threads, in.Q, flight, steps);

  const auto quadrats = static_cast<double>(static_cast<float>(with_multipliers));
  for (float& mean : fit.mean_abs) {
    mean = with_multipliers > 0 ? static_cast<float>(mean / quadrats)
                                : std::numeric_limits<float>::quiet_NaN();
  }
  observer.observed_fit_done({fit.D, fit.mean_abs});
  return fit;
}

float goodness_of_fit(const FitInput& in, const ObservedFit& fit, RunObserver& observer) {
  const auto lines = static_cast<std::size_t>(in.S) * static_cast<std::size_t>(in.Q);
  // Both spans are cut to the S * Q lines used and compared as one series, so this is not a mean
  // of R2 values by quadrat.
  const float r2 = numeric::rsquare(std::span<const float>(in.abundance.abundance.data(), lines),
                                    std::span<const double>(fit.predicted.data(), lines));
  observer.goodness_of_fit(r2);
  return r2;
}

}  // namespace analysis
