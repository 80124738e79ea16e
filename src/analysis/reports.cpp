/*
 * Writes a run's figures as console lines and results-file records. The functions share no state
 * beyond the constant layouts, and each writes straight to the sinks it is given, so the order of
 * calls is the order of the text. A value that goes to both places has two layouts, the record's
 * ending in slashes that leave blank lines after it. Only report_goodness_of_fit works out a value
 * of its own, and it alone stops for the user.
 */
#include "analysis/reports.h"

#include <span>

#include "analysis/run_observer.h"
#include "numeric/rsquare.h"
#include "textio/console.h"
#include "textio/dialogue.h"
#include "textio/fixed_layout.h"
#include "textio/free_write.h"

namespace analysis {
namespace {

constexpr textio::Layout kLimitConsole = textio::layout("(A7,F6.4)");
// A45 is exactly the length of the label, its trailing blank included, so a changed label needs a
// changed width.
constexpr textio::Layout kLimitRecord = textio::layout("(A45,F6.4,2X,F6.4,2/)");
constexpr textio::Layout kR2Console = textio::layout("(1X,A13,F7.4)");
constexpr textio::Layout kR2Record = textio::layout("(1X,A13,F7.4,/)");
constexpr textio::Layout kToleranceConsole = textio::layout("(1X,A9,E12.4)");
constexpr textio::Layout kToleranceRecord = textio::layout("(1X,A9,E12.4,/)");
// F8.6 has room for one digit before the point: 0.043000 and 1.000000 both fill its 8 characters.
constexpr textio::Layout kNullConsole = textio::layout("(1X,A19,1X,F8.6)");
constexpr textio::Layout kNullRecord = textio::layout("(1X,A19,1X,F8.6,/)");
constexpr textio::Layout kRunsConsole = textio::layout("(A30,1X,I7)");
constexpr textio::Layout kRunsRecord = textio::layout("(A30,1X,I7,/)");
constexpr textio::Layout kWholeText = textio::layout("(A)");
// The I4 fields hold quadrat and state numbers up to 9999, and F10.8 holds values below 10.
constexpr textio::Layout kObservedPredicted = textio::layout("(I4,4X,I4,4X,2(F10.8,1X))");
constexpr textio::Layout kName = textio::layout("(A80)");

// The tolerance label is cut to its first 9 characters by its field.
constexpr std::string_view kToleranceLabel = "Tolerance level = ";

}  // namespace

void report_limits(textio::Console& console, textio::LineSink& results,
                   const numeric::PermLimits& limits) {
  textio::write_free(console, {"Based on this number of permutation runs"});
  textio::write_free(console, {"your lower and upper 95% confidence intervals"});
  textio::write_free(console, {"for the traditional 0.05 significance level are"});
  textio::write_fixed(console, kLimitConsole, {"Lower: ", limits.lower});
  textio::write_fixed(console, kLimitConsole, {"Upper: ", limits.upper});
  textio::write_fixed(results, kLimitRecord,
                      {"Lower and upper 95% CI for the 5% level are: ", limits.lower, limits.upper});
}

// The observer gets R2 before the pause, so it never waits for the user to press ENTER.
void report_goodness_of_fit(textio::Console& console, textio::LineSink& results,
                            const FitInput& in, const ObservedFit& fit) {
  // Both factors are widened before the product, which could pass the 32-bit range. Both tables
  // must hold at least this many values.
  const auto lines = static_cast<std::size_t>(in.S) * static_cast<std::size_t>(in.Q);
  float r2 = numeric::rsquare(std::span<const float>(in.abundance.abundance.data(), lines),
                              std::span<const double>(fit.predicted.data(), lines));
  if (in.observer != nullptr) in.observer->goodness_of_fit(r2);
  console.pause("ENTER to continue");
  textio::blanklines(console, 10);
  textio::write_fixed(console, kR2Console, {"R2 value is ", r2});
  textio::write_fixed(results, kR2Record, {"R2 value is ", r2});
}

void write_tolerance(textio::LineSink& results, float tolerance) {
  textio::write_fixed(results, kToleranceRecord, {kToleranceLabel, tolerance});
}

void write_observed_predicted(textio::LineSink& file, const FitInput& in, const ObservedFit& fit) {
  textio::write_fixed(file, kWholeText, {"quadrat species observed  predicted"});
  for (std::int32_t q = 0; q < in.Q; ++q) {
    for (std::int32_t i = 0; i < in.S; ++i) {
      // Values lie quadrat by quadrat: with S = 3, q = 1 and i = 2 give k = 5, printed as quadrat
      // 2, species 3.
      const std::size_t k = static_cast<std::size_t>(q) * static_cast<std::size_t>(in.S) +
                            static_cast<std::size_t>(i);
      textio::write_fixed(file, kObservedPredicted,
                          {q + 1, i + 1, in.abundance.abundance[k], fit.predicted[k]});
    }
  }
}

// The results file gets its records in the order null probability, runs, tolerance.
void report_test(textio::Console& console, textio::LineSink& results, float null_probability,
                 std::int32_t n_runs, float tolerance) {
  textio::write_fixed(console, kNullConsole, {"Null probability = ", null_probability});
  textio::write_fixed(results, kNullRecord, {"Null probability = ", null_probability});
  textio::write_fixed(console, kRunsConsole, {"Number of permutation runs= ", n_runs});
  textio::write_fixed(results, kRunsRecord, {"Number of permutation runs= ", n_runs});
  textio::write_fixed(console, kToleranceConsole, {kToleranceLabel, tolerance});
  textio::write_fixed(results, kToleranceRecord, {kToleranceLabel, tolerance});
}

void report_saved(textio::Console& console, std::string_view notice, std::string_view name80) {
  textio::write_free(console, {notice});
  textio::write_fixed(console, kName, {name80});
}

}  // namespace analysis
