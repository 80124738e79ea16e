#pragma once

#include <cstdint>
#include <optional>

#include "analysis/observed_fit.h"
#include "analysis/run_observer.h"
#include "numeric/clopper_pearson.h"
namespace numeric {
class RandomStream;
}
namespace analysis {
class RunShare;
}

namespace analysis {

/// The chance that the early stop ever ends a test on the wrong side of
/// alpha, over all its looks together: the look after run r errs with
/// probability kEarlyStopError / (r (r + 1)), and these sum to
/// kEarlyStopError over r = 1, 2, ...
inline constexpr double kEarlyStopError = 0.01;

/// A stopping rule of the permutation test: after each run, the exact
/// interval of the chance of a statistic of D or above from the runs so far
/// (early_stop_interval); the test ends as soon as it lies wholly above or
/// wholly below `alpha`, or else after the N runs.
struct EarlyStop {
  double alpha = 0.05;  ///< in (0, 1)
};

/// The interval after `runs` runs (from 1), `at_least` of them D or above:
/// Clopper-Pearson at confidence 1 - kEarlyStopError / (runs (runs + 1)).
numeric::ProportionInterval early_stop_interval(std::int64_t at_least, std::int64_t runs);

/// Whether `interval` lies wholly above or wholly below `alpha`; an end at
/// alpha itself leaves the test going.
bool early_stop_decides(const numeric::ProportionInterval& interval, double alpha);

/// Repeats the full fit `n_runs` times in every quadrat with the significance
/// traits shuffled among the states (within the strata of `in`), drawing
/// every permutation from `stream` seeded with `seed` (-1 in the dialogue):
/// one for every quadrat of every run, or with `in.permute` per_run one for
/// every run, applied to each of its quadrats. Counts the runs whose
/// statistic exceeds the observed D, and those whose statistic is D or
/// above. Hands each run to `observer` in run order; a failed fit is handed over, then ends
/// the run. With a stopping rule `stop`, the test may end before run N: the
/// run it ends at, and so every value handed over, is the same on any
/// number of threads; the fits begun for later runs are left unread, and
/// the stream has then drawn more permutations than the runs done used.
/// Hands `observer` the test's position at its start and after each run.
/// From a position `from` (one handed over by an earlier test of the same
/// data and options), the test goes on after its runs: every later value is
/// the one the whole test gives; the runs before are not handed over again.
/// With `share` of more than one process, the runs are shared out among
/// them: rank 0 (whose `from` counts) hands every value over as a single
/// process would, the others fit their chunks and hand nothing over; every
/// process ends with rank 0's end of the test.
TestSummary permutation_test(const FitInput& in, const Model& model, const ObservedFit& observed,
                             std::int32_t n_runs, std::int32_t seed, numeric::RandomStream& stream,
                             RunObserver& observer, std::optional<EarlyStop> stop = std::nullopt,
                             const TestPosition* from = nullptr, RunShare* share = nullptr);

}  // namespace analysis
