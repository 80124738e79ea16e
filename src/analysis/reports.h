#pragma once

#include <cstdint>
#include <string_view>

#include "analysis/observed_fit.h"
#include "numeric/permci.h"

namespace textio {
class Console;
class LineSink;
}  // namespace textio

namespace analysis {

/// Shows the 95% limits of the p-value for the chosen number of runs and
/// writes their results-file record.
void report_limits(textio::Console& console, textio::LineSink& results,
                   const numeric::PermLimits& limits);

/// R2 of the observed against the predicted abundances over all lines used:
/// pauses, then shows it and writes its results-file record.
void report_goodness_of_fit(textio::Console& console, textio::LineSink& results,
                            const FitInput& in, const ObservedFit& fit);

/// The tolerance record that ends the results file of a fit-only run.
void write_tolerance(textio::LineSink& results, float tolerance);

/// The observed-predicted file: a heading, then one line per quadrat and state.
void write_observed_predicted(textio::LineSink& file, const FitInput& in, const ObservedFit& fit);

/// The outcome of the permutation test, on the console and in the results file.
void report_test(textio::Console& console, textio::LineSink& results, float null_probability,
                 std::int32_t n_runs, float tolerance);

/// `notice` on one line and the 80-character file name on the next.
void report_saved(textio::Console& console, std::string_view notice, std::string_view name80);

}  // namespace analysis
