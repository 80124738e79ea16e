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
  /// For the last quadrat of a run: the stream once it is drawn, which is
  /// where the test stands when the run is committed (later runs have
  /// drawn by then).
  std::int32_t seed_after = 0;
  numeric::RandomStream::State stream_after;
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
                             RunObserver& observer, std::optional<EarlyStop> stop,
                             const TestPosition* from) {
  assert(!stop || (stop->alpha > 0.0 && stop->alpha < 1.0));
  assert(!from || (from->runs_done >= 0 && from->runs_done <= n_runs));
  observer.test_started(n_runs);
  TestPosition at;
  at.seed = seed;
  at.stream = stream.state();
  if (from != nullptr) {
    at = *from;
    stream = numeric::RandomStream(at.stream);
  }
  seed = at.seed;

  const std::int32_t S = in.S;
  const std::int32_t n = model.C + model.G;
  const auto states = static_cast<std::size_t>(S);
  MatrixView<const float> traits = model.trait_view(S, n);
  // Item r * Q + q is quadrat q of run r + 1 (both from 0); the items of
  // the runs done before are skipped.
  const std::int64_t skipped = std::int64_t{at.runs_done} * in.Q;
  const std::int64_t items = std::int64_t{n_runs} * in.Q - skipped;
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
  steps.prepare = [&](std::int64_t local, std::size_t slot) {
    QuadratRun& run = ring[slot];
    stream.permdraw(seed, run.perm);
    if ((local + skipped + 1) % in.Q == 0) {
      run.seed_after = seed;
      run.stream_after = stream.state();
    }
  };
  steps.work = [&](std::int64_t local, std::size_t slot) {
    const std::int64_t item = local + skipped;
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

  float statistic = 0.0F;
  // The last look of the stopping rule: a test that goes on after runs
  // done looks again at where they left it, which may end it at once.
  numeric::ProportionInterval interval;
  bool decided = false;
  const auto look = [&] {
    if (!stop || at.runs_done == 0) return;
    interval = early_stop_interval(at.exceed_count, at.runs_done);
    decided = early_stop_decides(interval, stop->alpha);
  };
  look();
  observer.test_position(at);
  steps.commit = [&](std::int64_t local, std::size_t slot) {
    const std::int64_t item = local + skipped;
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
      at.exceedances = at.exceedances + 1.0F;
      ++at.exceed_count;
    }
    observer.run_done(run_number, statistic);
    at.runs_done = run_number;
    at.seed = run.seed_after;
    at.stream = run.stream_after;
    look();
    observer.test_position(at);
  };
  // The last quadrat of a run whose look decides ends the test there.
  if (stop) steps.ends_after = [&](std::int64_t) { return decided; };
  if (!decided) run_in_order(in.threads, items, ring.size(), steps);
  TestSummary summary;
  summary.runs = n_runs;
  summary.runs_done = stop ? at.runs_done : n_runs;
  summary.stopped_early = decided && at.runs_done < n_runs;
  if (stop) summary.interval = interval;
  summary.exceedances = at.exceedances;
  summary.null_probability =
      static_cast<float>(static_cast<double>(at.exceedances) / summary.runs_done);
  observer.test_done(summary);
  return summary;
}

}  // namespace analysis
