#include "analysis/observed_fit.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include <oneapi/tbb/enumerable_thread_specific.h>

#include "analysis/in_order.h"
#include "analysis/run_observer.h"
#include "numeric/lsq.h"
#include "numeric/svd.h"
#include "textio/console.h"
#include "textio/fixed_layout.h"
#include "textio/free_write.h"
#include "detmath/checked.h"
#include "maxent/solver.h"

namespace analysis {
namespace {

constexpr textio::Layout kWholeText = textio::layout("(A)");
constexpr textio::Layout kMultiplierHeading = textio::layout("(A49)");
constexpr textio::Layout kMultiplier = textio::layout("(1X,I3,6X,I2,10X,F12.3)");
constexpr textio::Layout kMeanHeading = textio::layout("(A50)");
constexpr textio::Layout kMeanRow = textio::layout("(2X,I2,17X,F12.3)");

// Singular values below this share of the largest (times the number of
// states) are taken as zero: collinear model columns, such as a trait chosen
// twice, then share their multiplier instead of blowing it up.
constexpr float kSingularTolerance = 1.0e-6F;

/// Builds the model trait table and the design table, and factors the
/// latter once: it depends only on the traits, not on the quadrat.
void build_model(const FitInput& in, textio::Console& console, Model& model) {
  model.C = in.sets.n_cond;
  model.G = in.sets.n_sig;
  model.columns = input::model_columns(in.sets);
  const std::int32_t n = model.C + model.G;
  MatrixView<float> traits{model.traits.data(), in.S, n, cap::kMaxStates};
  MatrixView<float> design{model.u.data(), in.S, n + 1, cap::kMaxStates};
  MatrixView<const float> cond = in.tables.cond_view(in.S, in.sets);
  MatrixView<const float> sig = in.tables.sig_view(in.S, in.sets);
  for (std::int32_t i = 0; i < in.S; ++i) {
    design(i, 0) = 1.0F;
    for (std::int32_t k = 0; k < model.C; ++k) traits(i, k) = design(i, k + 1) = cond(i, k);
    for (std::int32_t k = 0; k < model.G; ++k) {
      traits(i, model.C + k) = design(i, model.C + k + 1) = sig(i, k);
    }
  }
  MatrixView<float> v{model.v.data(), n + 1, n + 1, cap::kMaxDesign};
  const std::int32_t unconverged = numeric::svdcmp(
      design, std::span<float>(model.w.data(), static_cast<std::size_t>(n + 1)), v);
  for (std::int32_t k = 0; k < unconverged; ++k) console.pause(numeric::kSvdNoConvergence);
  numeric::svedit(std::span<float>(model.w.data(), static_cast<std::size_t>(n + 1)), in.S,
                  kSingularTolerance);
}

}  // namespace

void observed_fit(const FitInput& in, bool write_multipliers, textio::Console& console,
                  textio::LineSink& results, Model& model, ObservedFit& fit) {
  textio::write_free(console, {"Fitting observed values over quadrats; please wait..."});
  textio::write_fixed(results, kWholeText,
                      {"General equation is: ln(p)-ln(q)=lambda0 +SUM(lambda_i*trait_i)"});
  textio::write_fixed(results, kMultiplierHeading,
                      {"Quadrat  Trait   Standardized Lagrange Multiplier"});
  build_model(in, console, model);

  const std::int32_t S = in.S;
  const std::int32_t n = model.C + model.G;
  const auto states = static_cast<std::size_t>(S);
  MatrixView<const float> u{model.u.data(), S, n + 1, cap::kMaxStates};
  MatrixView<const float> v{model.v.data(), n + 1, n + 1, cap::kMaxDesign};
  std::span<const float> w(model.w.data(), static_cast<std::size_t>(n + 1));
  auto quadrat_lines = [&](std::int64_t q) { return static_cast<std::size_t>(q) * states; };

  // The fits of a quadrat leave their probabilities in the quadrat's lines
  // of the stores and their outcomes in its slot until its turn comes.
  struct QuadratFits {
    maxent::FitOutcome reference;
    maxent::FitOutcome full;
  };
  const std::size_t slots = ring_size(in.threads, sizeof(QuadratFits), in.Q);
  std::vector<QuadratFits> ring(slots);
  const maxent::SolverSettings solver_settings{in.solver, in.tolerance, in.iteration_cap, S, n};
  tbb::enumerable_thread_specific<std::unique_ptr<maxent::Solver>> solvers(
      [&] { return maxent::make_solver(solver_settings); });

  InOrderSteps steps;
  steps.work = [&](std::int64_t q, std::size_t slot) {
    const std::size_t first = quadrat_lines(q);
    std::span<const float> ra(in.abundance.abundance.data() + first, states);
    std::span<const double> prior(in.abundance.prior.data() + first, states);
    std::span<double> reference(fit.reference.data() + first, states);
    QuadratFits& fits = ring[slot];
    fits = {};
    maxent::Solver& fitter = *solvers.local();
    if (model.C > 0) {
      fits.reference = fitter.fit(model.trait_view(S, model.C), ra, prior, reference);
    } else {
      std::copy(prior.begin(), prior.end(), reference.begin());
    }
    if (fits.reference.ok()) {
      fits.full = fitter.fit(model.trait_view(S, n), ra, prior,
                             std::span<double>(fit.predicted.data() + first, states));
    }
  };

  std::array<double, cap::kMaxStates> log_ratio{};
  std::array<float, cap::kMaxDesign> multipliers{};
  fit.D = 0.0F;
  fit.mean_abs.fill(0.0F);
  steps.commit = [&](std::int64_t q, std::size_t slot) {
    if (!ring[slot].reference.ok()) ring[slot].reference.stop(console);
    if (!ring[slot].full.ok()) ring[slot].full.stop(console);
    const std::size_t first = quadrat_lines(q);
    const float* ra = in.abundance.abundance.data() + first;
    const double* prior = in.abundance.prior.data() + first;
    const double* full = fit.predicted.data() + first;
    const double* reference = fit.reference.data() + first;
    for (std::size_t i = 0; i < states; ++i) {
      // D is a single-precision running sum over quadrats and states in
      // file order; every term is formed in double precision.
      fit.D = static_cast<float>(fit.D + ra[i] * detmath::ln(full[i] / reference[i]));
    }
    for (std::size_t i = 0; i < states; ++i) log_ratio[i] = detmath::ln(full[i] / prior[i]);

    std::span<float> x(multipliers.data(), static_cast<std::size_t>(n + 1));
    numeric::svbacksub(u, w, v, std::span<const double>(log_ratio.data(), states), x);
    for (std::int32_t j = 0; j <= n; ++j) {
      fit.mean_abs[j] = static_cast<float>(static_cast<double>(fit.mean_abs[j]) + std::fabs(x[j]));
    }
    const auto position = static_cast<std::int32_t>(q + 1);
    if (in.observer != nullptr) in.observer->multipliers(position, x);
    if (write_multipliers) {
      textio::write_fixed(results, kMultiplier, {position, 0, x[0]});
      for (std::int32_t k = 0; k < n; ++k) {
        textio::write_fixed(results, kMultiplier, {position, model.columns.traits[k], x[k + 1]});
      }
    }
  };
  run_in_order(in.threads, in.Q, slots, steps);

  const auto quadrats = static_cast<double>(static_cast<float>(in.Q));
  for (std::int32_t j = 0; j <= n; ++j) {
    fit.mean_abs[j] = static_cast<float>(fit.mean_abs[j] / quadrats);
  }
  if (in.observer != nullptr) {
    in.observer->observed_statistic(fit.D);
    in.observer->mean_multipliers(std::span<const float>(fit.mean_abs.data(),
                                                         static_cast<std::size_t>(n + 1)));
  }

  textio::write_fixed(console, kMeanHeading,
                      {"Trait   Standardized mean ABS(Lagrange Multiplier)"});
  for (std::int32_t k = 0; k < n; ++k) {
    textio::write_fixed(console, kMeanRow, {model.columns.traits[k], fit.mean_abs[k + 1]});
  }
}

}  // namespace analysis
