#pragma once

#include <cstdint>

#include "analysis/observed_fit.h"
#include "analysis/run_observer.h"

namespace numeric {
class RandomStream;
}

namespace analysis {

/// Repeats the full fit `n_runs` times in every quadrat with the significance
/// traits shuffled among the states, drawing every permutation from `stream`
/// seeded with `seed` (-1 in the dialogue), and counts the runs whose statistic exceeds the
/// observed D. Hands each run to `observer` in run order; a failed fit is handed over, then ends
/// the run.
TestSummary permutation_test(const FitInput& in, const Model& model, const ObservedFit& observed,
                             std::int32_t n_runs, std::int32_t seed, numeric::RandomStream& stream,
                             RunObserver& observer);

}  // namespace analysis
