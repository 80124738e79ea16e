#pragma once

#include <cstdint>

#include "analysis/observed_fit.h"

namespace textio {
class Console;
}
namespace numeric {
class RandomStream;
}

namespace analysis {

/// Repeats the full fit `n_runs` times in every quadrat with the significance
/// traits shuffled among the states, drawing every permutation from `stream`
/// seeded with -1, and returns the share of runs whose statistic exceeds the
/// observed D. Shows the progress every tenth run; a failed fit ends the run
/// with its report.
float permutation_test(const FitInput& in, const Model& model, const ObservedFit& observed,
                       std::int32_t n_runs, numeric::RandomStream& stream,
                       textio::Console& console);

}  // namespace analysis
