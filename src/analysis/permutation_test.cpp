#include "analysis/permutation_test.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <span>
#include <vector>

#include <oneapi/tbb/enumerable_thread_specific.h>

#include "analysis/in_order.h"
#include "analysis/run_observer.h"
#include "detmath/checked.h"
#include "maxent/solver.h"
#include "numeric/random.h"

namespace analysis {
namespace {

/// One thread's solver and permuted model table.
struct PermutedFitter {
  std::unique_ptr<maxent::Solver> fitter;
  std::vector<float> table;  ///< S by C + G, by columns

  /// The conditioning columns never move: they are copied once.
  PermutedFitter(const FitInput& in, const Model& model)
      : fitter(maxent::make_solver(
            {in.solver, in.tolerance, in.iteration_cap, in.S, model.C + model.G})),
        table(static_cast<std::size_t>(in.S) * static_cast<std::size_t>(model.C + model.G)) {
    const auto states = static_cast<std::size_t>(in.S);
    std::copy_n(model.traits.begin(), states * static_cast<std::size_t>(model.C), table.begin());
  }
};

/// One quadrat of one run, from its draw to its turn: the permutation, the
/// permuted full fit and what the fit found.
struct QuadratRun {
  std::vector<std::int32_t> perm;
  std::vector<double> full;
  maxent::FitOutcome outcome;
  /// A failed CA column, kept for its report after the thread has moved on
  /// to other quadrats in its permuted table.
  std::vector<float> failed_column;
};

}  // namespace

numeric::ProportionInterval early_stop_interval(std::int64_t exceedances, std::int64_t runs) {
  const auto r = static_cast<double>(runs);
  return numeric::clopper_pearson(exceedances, runs, kEarlyStopError / (r * (r + 1.0)));
}

bool early_stop_decides(const numeric::ProportionInterval& interval, double alpha) {
  return interval.lower > alpha || interval.upper < alpha;
}

TestSummary permutation_test(const FitInput& in, const Model& model, const ObservedFit& observed,
                             std::int32_t n_runs, std::int32_t seed, numeric::RandomStream& stream,
                             RunObserver& observer, std::optional<EarlyStop> stop) {
  assert(!stop || (stop->alpha > 0.0 && stop->alpha < 1.0));
  observer.test_started(n_runs);

  const std::int32_t S = in.S;
  const std::int32_t n = model.C + model.G;
  const auto states = static_cast<std::size_t>(S);
  MatrixView<const float> traits = model.trait_view(S, n);
  // Item r * Q + q is quadrat q of run r + 1 (both from 0).
  const std::int64_t items = std::int64_t{n_runs} * in.Q;
  auto quadrat_lines = [&](std::int64_t item) {
    return static_cast<std::size_t>(item % in.Q) * states;
  };

  const std::size_t slot_bytes =
      sizeof(QuadratRun) + states * (sizeof(std::int32_t) + sizeof(double) + sizeof(float));
  std::vector<QuadratRun> ring(ring_size(in.threads, slot_bytes, items));
  for (QuadratRun& slot : ring) {
    slot.perm.resize(states);
    slot.full.resize(states);
    slot.failed_column.resize(states);
  }
  tbb::enumerable_thread_specific<PermutedFitter> fitters(
      [&] { return PermutedFitter(in, model); });

  InOrderSteps steps;
  // One stream for the whole test, drawn quadrat by quadrat and run by run
  // however the fits are spread over the threads.
  steps.prepare = [&](std::int64_t, std::size_t slot) { stream.permdraw(seed, ring[slot].perm); };
  steps.work = [&](std::int64_t item, std::size_t slot) {
    QuadratRun& run = ring[slot];
    PermutedFitter& own = fitters.local();
    MatrixView<float> table{own.table.data(), S, n, S};
    // Each state takes the whole significance profile of state perm(i).
    for (std::int32_t k = model.C; k < n; ++k) {
      for (std::int32_t i = 0; i < S; ++i) table(i, k) = traits(run.perm[i] - 1, k);
    }
    const std::size_t first = quadrat_lines(item);
    std::span<const float> ra(in.abundance.abundance.data() + first, states);
    std::span<const double> prior(in.abundance.prior.data() + first, states);
    run.outcome = own.fitter->fit(table, ra, prior, run.full);
    maxent::CaOutcome& failed = run.outcome.constraints;
    if (!failed.ok()) {
      std::copy(failed.column.begin(), failed.column.end(), run.failed_column.begin());
      failed.column = run.failed_column;
    }
  };

  float exceed = 0.0F;
  float statistic = 0.0F;
  // The stopping rule's count (exact however many runs), the runs done and
  // the last look.
  std::int64_t exceed_count = 0;
  std::int32_t runs_done = 0;
  numeric::ProportionInterval interval;
  bool decided = false;
  steps.commit = [&](std::int64_t item, std::size_t slot) {
    const QuadratRun& run = ring[slot];
    const auto run_number = static_cast<std::int32_t>(item / in.Q + 1);
    if (!run.outcome.ok()) {
      observer.fit_failed(run_number, static_cast<std::int32_t>(item % in.Q + 1), run.outcome);
      run.outcome.end_run();
    }
    observer.permuted_fit(run_number, static_cast<std::int32_t>(item % in.Q + 1),
                          summary_of(run.outcome));
    const std::size_t first = quadrat_lines(item);
    if (first == 0) statistic = 0.0F;
    for (std::size_t i = 0; i < states; ++i) {
      statistic = static_cast<float>(statistic +
                                     in.abundance.abundance[first + i] *
                                         detmath::ln(run.full[i] / observed.reference[first + i]));
    }
    if ((item + 1) % in.Q != 0) return;
    // Strictly greater: a run equal to the observed statistic does not count.
    if (statistic > observed.D) {
      exceed = exceed + 1.0F;
      ++exceed_count;
    }
    observer.run_done(run_number, statistic);
    runs_done = run_number;
    if (stop) {
      interval = early_stop_interval(exceed_count, run_number);
      decided = early_stop_decides(interval, stop->alpha);
    }
  };
  // The last quadrat of a run whose look decides ends the test there.
  if (stop) steps.ends_after = [&](std::int64_t) { return decided; };
  run_in_order(in.threads, items, ring.size(), steps);
  TestSummary summary;
  summary.runs = n_runs;
  summary.runs_done = stop ? runs_done : n_runs;
  summary.stopped_early = decided && runs_done < n_runs;
  if (stop) summary.interval = interval;
  summary.exceedances = exceed;
  summary.null_probability = static_cast<float>(static_cast<double>(exceed) / summary.runs_done);
  observer.test_done(summary);
  return summary;
}

}  // namespace analysis
