#include "analysis/permutation_runs.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <oneapi/tbb/enumerable_thread_specific.h>

#include "analysis/in_order.h"
#include "analysis/p_value.h"
#include "analysis/run_observer.h"
#include "analysis/run_share.h"
#include "detmath/checked.h"
#include "maxent/solver.h"
#include "numeric/random.h"
#include "runtime/interrupt.h"
#include "runtime/run_stop.h"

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
/// permuted full fit and what the fit found. The per-state arrays lie in
/// the ring's (RunRing).
struct QuadratRun {
  std::span<std::int32_t> perm;
  std::span<double> full;
  std::span<double> full_log;  ///< with the exact solver: the logarithms of `full`
  maxent::FitOutcome outcome;
  /// A failed CA column, kept for its report after the thread has moved on
  /// to other quadrats in its permuted table.
  std::span<float> failed_column;
  /// For the last quadrat of a run: the stream once it is drawn, which is
  /// where the test stands when the run is committed (later runs have
  /// drawn by then).
  std::int32_t seed_after = 0;
  numeric::RandomStream::State stream_after;
};

/// The records of the items in flight, each array in one block of every
/// slot's share. A block is left as the allocator gives it, so that the
/// setting up of many slots costs nothing: its pages are first touched by
/// the step that first writes a slot, on whichever thread it runs.
class RunRing {
 public:
  RunRing(std::size_t slots, std::size_t states, bool logs)
      : perm_(std::make_unique_for_overwrite<std::int32_t[]>(slots * states)),
        full_(std::make_unique_for_overwrite<double[]>(slots * states)),
        full_log_(std::make_unique_for_overwrite<double[]>(logs ? slots * states : 0)),
        failed_column_(std::make_unique_for_overwrite<float[]>(slots * states)),
        runs_(slots) {
    for (std::size_t slot = 0; slot < slots; ++slot) {
      const std::size_t first = slot * states;
      QuadratRun& run = runs_[slot];
      run.perm = {perm_.get() + first, states};
      run.full = {full_.get() + first, states};
      if (logs) run.full_log = {full_log_.get() + first, states};
      run.failed_column = {failed_column_.get() + first, states};
    }
  }
  QuadratRun& operator[](std::size_t slot) { return runs_[slot]; }
  QuadratRun& front() { return runs_.front(); }

  /// Bytes of one slot.
  static std::size_t slot_bytes(std::size_t states, bool logs) {
    return sizeof(QuadratRun) +
           states * (sizeof(std::int32_t) + sizeof(double) * (logs ? 2 : 1) + sizeof(float));
  }

 private:
  std::unique_ptr<std::int32_t[]> perm_;
  std::unique_ptr<double[]> full_, full_log_;
  std::unique_ptr<float[]> failed_column_;
  std::vector<QuadratRun> runs_;
};

/// The fits of a test's runs: items r * Q + q (quadrat q of run r + 1, both
/// from 0) drawn from the one stream in item order, fitted side by side and
/// handed on in item order.
class RunFits {
 public:
  RunFits(const FitInput& in, const Model& model, const ObservedFit& observed,
          numeric::RandomStream& stream, std::int32_t& seed, std::int64_t most_items)
      : in_(in),
        model_(model),
        observed_(observed),
        stream_(stream),
        seed_(seed),
        n_(model.C + model.G),
        states_(static_cast<std::size_t>(in.S)),
        traits_(model.trait_view(in.S, n_)),
        strata_(in.strata != nullptr ? *in.strata : numeric::Strata(in.S)),
        run_perm_(in.permute == numeric::PermuteScheme::per_run ? states_ : 0),
        fitters_([&in, &model] { return PermutedFitter(in, model); }) {
    const bool logs = !observed.reference_log.empty();
    flight_ =
        plan_flight(in.threads, RunRing::slot_bytes(states_, logs), most_items, fit_work(in, n_));
    ring_.emplace(flight_.slots, states_, logs);
  }

  std::int32_t Q() const { return in_.Q; }

  /// Items [first, last) through their draw, fit and `commit`, which may
  /// end them by `ends_after`.
  void run(std::int64_t first, std::int64_t last,
           const std::function<void(std::int64_t item, const QuadratRun&)>& commit,
           const std::function<bool()>& ends_after) {
    InOrderSteps steps;
    steps.prepare = [&](std::int64_t local, std::size_t slot) {
      draw(first + local, (*ring_)[slot]);
    };
    steps.work = [&](std::int64_t local, std::size_t slot) {
      fit(first + local, (*ring_)[slot], fitters_.local());
    };
    steps.commit = [&](std::int64_t local, std::size_t slot) {
      commit(first + local, (*ring_)[slot]);
    };
    if (ends_after) steps.ends_after = [&](std::int64_t) { return ends_after(); };
    run_in_order(in_.threads, last - first, flight_, steps);
  }

  /// Item `item`'s permutation, from the stream, and where the stream
  /// stands after a run's last one. One per run draws at the run's first
  /// quadrat only, and each quadrat of the run takes that permutation.
  void draw(std::int64_t item, QuadratRun& run) {
    if (run_perm_.empty()) {
      strata_.draw(stream_, seed_, run.perm);
    } else {
      if (item % in_.Q == 0) strata_.draw(stream_, seed_, run_perm_);
      std::copy(run_perm_.begin(), run_perm_.end(), run.perm.begin());
    }
    if ((item + 1) % in_.Q == 0) {
      run.seed_after = seed_;
      run.stream_after = stream_.state();
    }
  }

  /// The permuted full fit of item `item`, whose permutation `run` holds.
  void fit(std::int64_t item, QuadratRun& run, PermutedFitter& own) const {
    const std::int32_t S = in_.S;
    MatrixView<float> table{own.table.data(), S, n_, S};
    // Each state takes the whole significance profile of state perm(i).
    for (std::int32_t k = model_.C; k < n_; ++k) {
      for (std::int32_t i = 0; i < S; ++i) table(i, k) = traits_(run.perm[i] - 1, k);
    }
    const std::size_t first = lines(item);
    std::span<const float> ra(in_.abundance.abundance.data() + first, states_);
    std::span<const double> prior(in_.abundance.prior.data() + first, states_);
    run.outcome = own.fitter->fit(table, ra, prior, run.full, run.full_log);
    maxent::CaOutcome& failed = run.outcome.constraints;
    if (!failed.ok()) {
      std::copy(failed.column.begin(), failed.column.end(), run.failed_column.begin());
      failed.column = run.failed_column;
    }
  }

  /// Fits item `item` again on this thread, after drawing its permutation:
  /// the outcome the process that fitted it met.
  maxent::FitOutcome fit_again(std::int64_t item) {
    QuadratRun& run = ring_->front();
    draw(item, run);
    fit(item, run, fitters_.local());
    return run.outcome;
  }

  /// Draws the permutations of items [first, last) and uses none.
  void skip(std::int64_t first, std::int64_t last) {
    QuadratRun& run = ring_->front();
    for (std::int64_t item = first; item < last; ++item) draw(item, run);
  }

  /// Adds item `item`'s term to its run's statistic (set to 0 at the run's
  /// first quadrat), in state order; true at the run's last quadrat.
  bool add_term(std::int64_t item, const QuadratRun& run, float& statistic) const {
    const std::size_t first = lines(item);
    if (first == 0) statistic = 0.0F;
    const float* ra = in_.abundance.abundance.data() + first;
    if (run.full_log.empty()) {
      for (std::size_t i = 0; i < states_; ++i) {
        statistic = static_cast<float>(
            statistic + ra[i] * detmath::ln(run.full[i] / observed_.reference[first + i]));
      }
    } else {
      // From the logarithms, as the observed D: a state of abundance 0 adds
      // nothing.
      const double* reference_log = observed_.reference_log.data() + first;
      for (std::size_t i = 0; i < states_; ++i) {
        const double term = ra[i] > 0.0F ? ra[i] * (run.full_log[i] - reference_log[i]) : 0.0;
        statistic = static_cast<float>(statistic + term);
      }
    }
    return (item + 1) % in_.Q == 0;
  }

  numeric::RandomStream& stream() { return stream_; }
  std::int32_t seed() const { return seed_; }

 private:
  std::size_t lines(std::int64_t item) const {
    return static_cast<std::size_t>(item % in_.Q) * states_;
  }

  const FitInput& in_;
  const Model& model_;
  const ObservedFit& observed_;
  numeric::RandomStream& stream_;
  std::int32_t& seed_;
  std::int32_t n_;
  std::size_t states_;
  MatrixView<const float> traits_;
  numeric::Strata strata_;
  /// With one permutation per run: the permutation of the run being drawn.
  std::vector<std::int32_t> run_perm_;
  Flight flight_;
  std::optional<RunRing> ring_;
  tbb::enumerable_thread_specific<PermutedFitter> fitters_;
};

/// What the test makes of its runs, in run order: the observer's values,
/// the exceedances and the stopping rule's looks.
class RunCommits {
 public:
  RunCommits(const FitInput& in, RunObserver& observer, const ObservedFit& observed,
             std::optional<EarlyStop> stop, const TestPosition& at)
      : in_(in), observer_(observer), observed_(observed), stop_(stop), at_(at) {
    look();
  }

  /// The full fit of quadrat `position` of run `run`, failed or not.
  void fit(std::int32_t run, std::int32_t position, const maxent::FitOutcome& outcome) {
    if (!outcome.ok()) {
      observer_.fit_failed(run, position, quadrat_number(in_, position), outcome);
      outcome.end_run();
    }
    observer_.permuted_fit(run, position, summary_of(outcome));
  }
  void fit(std::int32_t run, std::int32_t position, const FitSummary& summary) {
    observer_.permuted_fit(run, position, summary);
  }

  /// Run `run` is done with `statistic`; the stream after its draws.
  void run_done(std::int32_t run, float statistic, std::int32_t seed_after,
                const numeric::RandomStream::State& stream_after) {
    count_run(at_, statistic, observed_.D);
    observer_.run_done(run, statistic);
    at_.runs_done = run;
    at_.seed = seed_after;
    at_.stream = stream_after;
    look();
    observer_.test_position(at_);
  }

  /// Whether the stopping rule has ended the test.
  bool decided() const { return decided_; }
  const TestPosition& position() const { return at_; }

  TestSummary summary(std::int32_t n_runs) const {
    TestSummary summary;
    summary.runs = n_runs;
    summary.runs_done = stop_ ? at_.runs_done : n_runs;
    summary.stopped_early = decided_ && at_.runs_done < n_runs;
    if (stop_) summary.interval = interval_;
    summary.exceedances = at_.exceedances;
    summary.null_probability =
        static_cast<float>(static_cast<double>(at_.exceedances) / summary.runs_done);
    summary.at_least = at_.at_least_count;
    summary.p_value = permutation_p_value(at_.at_least_count, summary.runs_done);
    return summary;
  }

 private:
  /// The stopping rule's look after the runs done (none before the first):
  /// a test that goes on after runs done looks again where they left it,
  /// which may end it at once.
  void look() {
    if (!stop_ || at_.runs_done == 0) return;
    interval_ = early_stop_interval(at_.at_least_count, at_.runs_done);
    decided_ = early_stop_decides(interval_, stop_->alpha);
  }

  const FitInput& in_;
  RunObserver& observer_;
  const ObservedFit& observed_;
  std::optional<EarlyStop> stop_;
  TestPosition at_;
  numeric::ProportionInterval interval_;
  bool decided_ = false;
};

/// Items per chunk a shared test aims at: enough for every thread of a
/// process, few enough that an early stop soon ends the others' work.
constexpr std::int64_t kChunkItems = 64;
constexpr std::int32_t kMostChunkRuns = 32;

/// The runs of each chunk of a test of `Q` quadrats.
std::int32_t chunk_runs_for(std::int32_t Q) {
  const std::int64_t runs = (kChunkItems + Q - 1) / Q;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(runs, 1, kMostChunkRuns));
}

/// Commits item `item` of `fits` fitted on this process.
void commit_local(RunFits& fits, RunCommits& commits, float& statistic, std::int64_t item,
                  const QuadratRun& run) {
  const std::int32_t Q = fits.Q();
  const auto run_number = static_cast<std::int32_t>(item / Q + 1);
  commits.fit(run_number, static_cast<std::int32_t>(item % Q + 1), run.outcome);
  if (fits.add_term(item, run, statistic)) {
    commits.run_done(run_number, statistic, run.seed_after, run.stream_after);
  }
}

/// Rank 0 of a shared test: fits its own chunks and takes up every chunk in
/// run order, then ends the test for every process.
void lead_shared_test(RunFits& fits, RunCommits& commits, RunObserver& observer, RunShare& share,
                      std::int32_t n_runs, std::int32_t chunk_runs) {
  const std::int32_t Q = fits.Q();
  const std::int32_t first_run = commits.position().runs_done;
  float statistic = 0.0F;
  try {
    observer.test_position(commits.position());
    for (std::int32_t k = 0; !commits.decided(); ++k) {
      const std::int64_t a = first_run + std::int64_t{k} * chunk_runs;
      if (a >= n_runs) break;
      const std::int64_t b = std::min<std::int64_t>(a + chunk_runs, n_runs);
      const int owner = k % share.size();
      if (owner == 0) {
        fits.run(
            a * Q, b * Q,
            [&](std::int64_t item, const QuadratRun& run) {
              commit_local(fits, commits, statistic, item, run);
            },
            [&] { return commits.decided(); });
        continue;
      }
      std::optional<ChunkResult> chunk = share.receive_chunk(owner);
      if (!chunk || chunk->first_run != a + 1) {
        runtime::act_on_interrupt();
        runtime::error_stop("MT-19", "process " + std::to_string(owner) + " of the " +
                                         std::to_string(share.size()) +
                                         " of the job ended before its permutation runs were done");
      }
      // Taken up as if fitted here, the stream drawn along.
      std::size_t next_fit = 0;
      for (std::int64_t r = a; r < b && !commits.decided(); ++r) {
        const auto run_number = static_cast<std::int32_t>(r + 1);
        for (std::int32_t q = 0; q < Q; ++q) {
          runtime::act_on_interrupt();
          const std::int64_t item = r * Q + q;
          if (chunk->failed_run == run_number && chunk->failed_position == q + 1) {
            // The same fit fails here too, and its report ends the test.
            commits.fit(run_number, q + 1, fits.fit_again(item));
            continue;
          }
          fits.skip(item, item + 1);
          commits.fit(run_number, q + 1, chunk->fits.at(next_fit++));
        }
        commits.run_done(run_number, chunk->statistics.at(static_cast<std::size_t>(r - a)),
                         fits.seed(), fits.stream().state());
      }
    }
  } catch (const runtime::RunStop& stop) {
    share.finish(stop.status());
    throw;
  }
  share.finish(runtime::kExitOk);
}

/// A process other than rank 0 of a shared test: fits its chunks, drawing
/// and leaving the others' permutations, until its runs are done, a fit
/// fails or rank 0 ends the test; then ends with rank 0's status.
void follow_shared_test(RunFits& fits, RunShare& share, std::int32_t first_run, std::int32_t n_runs,
                        std::int32_t chunk_runs) {
  const std::int32_t Q = fits.Q();
  try {
    std::int64_t drawn = std::int64_t{first_run} * Q;
    for (std::int32_t k = 0; !share.stop_told(); ++k) {
      const std::int64_t a = first_run + std::int64_t{k} * chunk_runs;
      if (a >= n_runs) break;
      const std::int64_t b = std::min<std::int64_t>(a + chunk_runs, n_runs);
      if (k % share.size() != share.rank()) continue;
      fits.skip(drawn, a * Q);
      ChunkResult chunk;
      chunk.first_run = static_cast<std::int32_t>(a + 1);
      float statistic = 0.0F;
      fits.run(
          a * Q, b * Q,
          [&](std::int64_t item, const QuadratRun& run) {
            if (!run.outcome.ok()) {
              chunk.failed_run = static_cast<std::int32_t>(item / Q + 1);
              chunk.failed_position = static_cast<std::int32_t>(item % Q + 1);
              return;
            }
            chunk.fits.push_back(summary_of(run.outcome));
            if (fits.add_term(item, run, statistic)) chunk.statistics.push_back(statistic);
          },
          [&] { return chunk.failed_run.has_value(); });
      drawn = b * Q;
      share.send_chunk(chunk);
      if (chunk.failed_run) break;
    }
  } catch (const runtime::RunStop&) {
    // An interrupt here: rank 0 ends the test, for every process.
  }
  const int status = share.end();
  if (status != runtime::kExitOk) throw runtime::RunStop("", status);
}

}  // namespace

numeric::ProportionInterval early_stop_interval(std::int64_t at_least, std::int64_t runs) {
  const auto r = static_cast<double>(runs);
  return numeric::clopper_pearson(at_least, runs, kEarlyStopError / (r * (r + 1.0)));
}

bool early_stop_decides(const numeric::ProportionInterval& interval, double alpha) {
  return interval.lower > alpha || interval.upper < alpha;
}

TestSummary permutation_test(const FitInput& in, const Model& model, const ObservedFit& observed,
                             std::int32_t n_runs, std::int32_t seed, numeric::RandomStream& stream,
                             RunObserver& observer, std::optional<EarlyStop> stop,
                             const TestPosition* from, RunShare* share) {
  assert(!stop || (stop->alpha > 0.0 && stop->alpha < 1.0));
  assert(!from || (from->runs_done >= 0 && from->runs_done <= n_runs));
  assert(!in.strata || in.strata->states() == in.S);
  const bool shared = share != nullptr && share->size() > 1;
  const bool leads = !shared || share->rank() == 0;
  if (leads) observer.test_started(n_runs);
  ShareStart start;
  start.position.seed = seed;
  start.position.stream = stream.state();
  if (from != nullptr) start.position = *from;
  start.chunk_runs = chunk_runs_for(in.Q);
  start.D = observed.D;
  if (shared) start = share->start(start);
  const TestPosition& at = start.position;
  stream = numeric::RandomStream(at.stream);
  seed = at.seed;

  const std::int64_t items = (std::int64_t{n_runs} - at.runs_done) * in.Q;
  RunFits fits(
      in, model, observed, stream, seed,
      shared ? std::min<std::int64_t>(items, std::int64_t{start.chunk_runs} * in.Q) : items);
  if (shared && !leads) {
    follow_shared_test(fits, *share, at.runs_done, n_runs, start.chunk_runs);
    return {};
  }
  RunCommits commits(in, observer, observed, stop, at);
  if (shared) {
    lead_shared_test(fits, commits, observer, *share, n_runs, start.chunk_runs);
  } else if (!commits.decided()) {
    observer.test_position(at);
    float statistic = 0.0F;
    fits.run(
        std::int64_t{at.runs_done} * in.Q, std::int64_t{n_runs} * in.Q,
        [&](std::int64_t item, const QuadratRun& run) {
          commit_local(fits, commits, statistic, item, run);
        },
        stop ? std::function<bool()>([&] { return commits.decided(); }) : nullptr);
  } else {
    observer.test_position(at);
  }
  const TestSummary summary = commits.summary(n_runs);
  observer.test_done(summary);
  return summary;
}

}  // namespace analysis
