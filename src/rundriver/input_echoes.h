#pragma once

#include <cstdint>
#include <string_view>

#include "input/abundance.h"
#include "input/trait_matrix.h"
#include "input/trait_sets.h"
#include "textio/line_io.h"

namespace textio {
class Console;
}

namespace rundriver {

class Answers;

/// Writes the results-file record "Traits read from: " with the trait
/// matrix file name blank-padded (or cut) to its 80 stored characters.
void write_trait_source(textio::LineSink& results, std::string_view file_name);

/// Shows "Last line read of traits matrix is:" and the raw values of row S.
void show_last_trait_row(textio::LineSink& console, const input::TraitMatrix& matrix);

/// Writes the state-count record "Total number of states (species pool) = ".
void write_state_count(textio::LineSink& sink, std::int32_t S);

/// The state count to the results file, then 10 blank lines and the same
/// record to the console.
void echo_state_count(textio::LineSink& results, textio::LineSink& console, std::int32_t S);

/// Writes the conditioning-set and significance-set sections of the results
/// file, in that order.
void write_trait_set_records(textio::LineSink& results, const input::TraitSets& sets);

/// Pauses with "ERROR: maximum number of quadrats is 10000" and ends the run
/// with status 1: the abundance file named a 10001st distinct quadrat.
[[noreturn]] void stop_at_quadrat_limit(Answers& answers);

/// Shows the notice (and pauses) when the distinct count differs from the
/// `Q` entered (unless it is input::kEveryLine), then the count and the last
/// line read.
void echo_abundance(textio::LineSink& console, Answers& answers, const input::AbundanceRead& read,
                    const input::AbundanceTable& table, std::int32_t Q);

}  // namespace rundriver
