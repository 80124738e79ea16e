/*
 * Puts on record what was read from the trait and abundance files, in the program's fixed wording.
 * Functions given a results sink add records to that file, those given a console sink show counts
 * and the last line read, and the state count goes to both. The layouts use Fortran format
 * notation with widths cut to the labels, so a text and its layout must change together. Two
 * functions also pass a message to the run's source of answers, and one of these then ends the
 * run.
 */
#include "rundriver/input_echoes.h"

#include "rundriver/answers.h"

#include <array>
#include <cassert>
#include <span>
#include <string>

#include "common/capacity.h"
#include "runtime/run_stop.h"
#include "textio/console.h"
#include "textio/dialogue.h"
#include "textio/fixed_layout.h"
#include "textio/free_write.h"

// Verbatim: the echoes, notices and results-file labels are the program's
// own texts; never corrected.

namespace rundriver {
namespace {

// The widths match the labels: "Traits read from: " has 18 characters and the state-count label
// 40, each counting its trailing blank. A slash at the end of a layout adds an empty line after
// the record.
constexpr textio::Layout kTraitSource = textio::layout("(A18,A80)");
constexpr textio::Layout kTraitRow = textio::layout("(30(F6.2,1X))");
constexpr textio::Layout kStateCount = textio::layout("(A40,I4,/)");

constexpr textio::Layout kCondHeading = textio::layout("(A57)");
constexpr textio::Layout kCondHeading2 = textio::layout("(A41,/)");
constexpr textio::Layout kColumnList = textio::layout("(30(I2,1X))");
constexpr textio::Layout kCondEnd = textio::layout("(A2,/)");
constexpr textio::Layout kSigHeading = textio::layout("(A53,/)");
constexpr textio::Layout kSigEnd = textio::layout("(A2,2/)");

constexpr textio::Layout kQuadratsOnly = textio::layout("(I5,1X,A)");
constexpr textio::Layout kLastLine = textio::layout("(4(F6.3,1X))");

constexpr std::size_t kNameLength = 80;

// Copies the first `n` column numbers into items; the span ends there because the later items hold
// no column. `n` must lie between 0 and cap::kMaxTraits.
void write_column_list(textio::LineSink& results, std::int32_t n,
                       const std::array<std::int32_t, cap::kMaxTraits>& columns) {
  std::array<textio::Item, cap::kMaxTraits> items;
  for (std::int32_t k = 0; k < n; ++k) items[k] = columns[k];
  textio::write_fixed(results, kColumnList, std::span<const textio::Item>(items.data(), n));
}

}  // namespace

void write_trait_source(textio::LineSink& results, std::string_view file_name) {
  // A name of 5 characters gets 75 blanks and one of 90 loses its last 10. `stored` must outlive
  // the write, which receives a view of it.
  std::string stored(file_name.substr(0, kNameLength));
  stored.resize(kNameLength, ' ');
  textio::write_fixed(results, kTraitSource,
                      {std::string_view("Traits read from: "), std::string_view(stored)});
}

// Prints whatever the matrix holds at row index S - 1, so the call must come before the traits are
// scaled for the values to be the raw ones.
void show_last_trait_row(textio::LineSink& console, const input::TraitMatrix& matrix) {
  const std::int32_t S = matrix.S;
  const std::int32_t T = matrix.T;
  assert(S >= 1 && T >= 1 && T <= cap::kMaxTraits);
  const MatrixView<const float> traits = matrix.view();
  textio::write_free(console, {std::string_view("Last line read of traits matrix is:")});
  std::array<textio::Item, cap::kMaxTraits> values;
  for (std::int32_t j = 0; j < T; ++j) values[j] = traits(S - 1, j);
  textio::write_fixed(console, kTraitRow, std::span<const textio::Item>(values.data(), T));
}

void write_state_count(textio::LineSink& sink, std::int32_t S) {
  textio::write_fixed(sink, kStateCount,
                      {std::string_view("Total number of states (species pool) = "), S});
}

void echo_state_count(textio::LineSink& results, textio::LineSink& console, std::int32_t S) {
  write_state_count(results, S);
  textio::blanklines(console, 10);
  write_state_count(console, S);
}

void write_trait_set_records(textio::LineSink& results, const input::TraitSets& sets) {
  textio::write_fixed(
      results, kCondHeading,
      {std::string_view("Trait set for which a significance test is not requested")});
  textio::write_fixed(results, kCondHeading2,
                      {std::string_view("but which are in the model as constraints")});
  write_column_list(results, sets.n_cond, sets.cond_traits);
  textio::write_fixed(results, kCondEnd, {std::string_view("  ")});
  textio::write_fixed(results, kSigHeading,
                      {std::string_view("Trait set for which a significance test is requested:")});
  write_column_list(results, sets.n_sig, sets.sig_traits);
  textio::write_fixed(results, kSigEnd, {std::string_view("  ")});
}

void stop_at_quadrat_limit(Answers& answers) {
  // The same text serves as prompt, because nothing has shown it yet and the console dialogue
  // takes the text as already shown.
  answers.notice(input::kQuadratLimitNotice, input::kQuadratLimitNotice);
  runtime::stop_run(runtime::kExitFailed);
}

void echo_abundance(textio::LineSink& console, Answers& answers, const input::AbundanceRead& read,
                    const input::AbundanceTable& table, std::int32_t Q) {
  assert(read.lines >= 1);
  // With 50 entered and 48 found, the lines end in "   48 quadrats only." and the run waits; with
  // input::kEveryLine no count was expected, so there is nothing to compare.
  if (Q != input::kEveryLine && read.quadrats != Q) {
    textio::write_free(console,
                       {std::string_view("Number of unique quadrats in file is not equal")});
    textio::write_free(console,
                       {std::string_view("to the number input. Analysis will be based on")});
    textio::write_fixed(console, kQuadratsOnly,
                        {read.quadrats, std::string_view("quadrats only.")});
    // The prompt can be short because the three lines above already told the console user; the
    // full text is for a source that passes it on as a warning.
    answers.notice(input::quadrat_count_notice(Q, read.quadrats), "ENTER to continue.");
  }
  textio::write_free(console,
                     {std::string_view("Total number of quadrats read is "), read.quadrats});
  textio::blanklines(console, 5);
  textio::write_free(console, {std::string_view("Last line of abundance file:")});
  // The tables are indexed from 0, so the last line read is at lines - 1; this is why at least one
  // line is required.
  const std::int32_t k = read.lines - 1;
  textio::write_fixed(console, kLastLine,
                      {read.last_quadrat, table.state[k], table.abundance[k], table.prior[k]});
}

}  // namespace rundriver
