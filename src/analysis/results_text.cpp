/*
 * Turns the events of a run into text: records for the results file, and console lines when there
 * is a console. observed_fit_started has to come first, because it keeps the trait numbers, the
 * fit-only flag and the tolerance that later calls print; test_started likewise keeps the run
 * count that run_done checks. The free functions write single records from their arguments alone,
 * and the class uses several of them so that a record has one form. The observed-predicted file is
 * made apart from the events, with its quadrats formatted in parallel and written in order.
 */
#include "analysis/results_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis/in_order.h"
#include "maxent/solver.h"
#include "textio/dialogue.h"
#include "textio/fixed_layout.h"
#include "textio/free_write.h"

// Verbatim: the console lines and results-file labels are the program's
// own texts (the label cut to "Tolerance" by its field included); users'
// scripts read them, so they are never corrected.

namespace analysis {
namespace {

constexpr textio::Layout kLimitConsole = textio::layout("(A7,F6.4)");
constexpr textio::Layout kLimitRecord = textio::layout("(A45,F6.4,2X,F6.4,2/)");
constexpr textio::Layout kR2Console = textio::layout("(1X,A13,F7.4)");
constexpr textio::Layout kR2Record = textio::layout("(1X,A13,F7.4,/)");
constexpr textio::Layout kToleranceConsole = textio::layout("(1X,A9,E12.4)");
constexpr textio::Layout kToleranceRecord = textio::layout("(1X,A9,E12.4,/)");
constexpr textio::Layout kNullConsole = textio::layout("(1X,A19,1X,F8.6)");
constexpr textio::Layout kNullRecord = textio::layout("(1X,A19,1X,F8.6,/)");
constexpr textio::Layout kRunsConsole = textio::layout("(A30,1X,I7)");
constexpr textio::Layout kRunsRecord = textio::layout("(A30,1X,I7,/)");
constexpr textio::Layout kWholeText = textio::layout("(A)");
// The width is the exact length of the heading, 49 characters; kMeanHeading does the same with 50.
constexpr textio::Layout kMultiplierHeading = textio::layout("(A49)");
constexpr textio::Layout kMultiplier = textio::layout("(1X,I3,6X,I2,10X,F12.3)");
// The record of a multiplier that has no finite value: a fit on the edge.
constexpr textio::Layout kNoMultiplier = textio::layout("(1X,I3,6X,I2,10X,A12)");
// Twelve asterisks fill the A12 field, which is as wide as the F12.3 field it replaces, so both
// kinds of record keep the same columns.
constexpr const char* kNoMultiplierMark = "************";
constexpr textio::Layout kMeanHeading = textio::layout("(A50)");
constexpr textio::Layout kMeanRow = textio::layout("(2X,I2,17X,F12.3)");
constexpr textio::Layout kObservedPredicted = textio::layout("(I4,4X,I4,4X,2(F10.8,1X))");
constexpr textio::Layout kName = textio::layout("(A80)");
// The work of formatting one observed-predicted line, in multiply-adds
// (about half a microsecond).
constexpr double kLineWork = 150.0;

// The tolerance label is cut to its first 9 characters by its field.
constexpr std::string_view kToleranceLabel = "Tolerance level = ";

}  // namespace

void ResultsText::limits(const numeric::PermLimits& limits) {
  if (console_ != nullptr) {
    textio::write_free(*console_, {"Based on this number of permutation runs"});
    textio::write_free(*console_, {"your lower and upper 95% confidence intervals"});
    textio::write_free(*console_, {"for the traditional 0.05 significance level are"});
    textio::write_fixed(*console_, kLimitConsole, {"Lower: ", limits.lower});
    textio::write_fixed(*console_, kLimitConsole, {"Upper: ", limits.upper});
  }
  // Stands outside the console check: the record is due with or without a console.
  write_limits_record(results_, limits);
}

void ResultsText::observed_fit_started(const FitPlan& plan) {
  // The plan holds only a view of the trait numbers. They are copied because quadrat_fitted and
  // observed_fit_done read them after this call has returned.
  model_traits_.assign(plan.model_traits.begin(), plan.model_traits.end());
  fit_only_ = plan.fit_only;
  tolerance_ = plan.tolerance;
  if (console_ != nullptr) {
    textio::write_free(*console_, {"Fitting observed values over quadrats; please wait..."});
  }
  textio::write_fixed(results_, kWholeText,
                      {"General equation is: ln(p)-ln(q)=lambda0 +SUM(lambda_i*trait_i)"});
  // This heading is written whatever fit_only_ says; when a test follows, quadrat_fitted adds no
  // rows under it.
  textio::write_fixed(results_, kMultiplierHeading,
                      {"Quadrat  Trait   Standardized Lagrange Multiplier"});
}

void ResultsText::quadrat_fitted(const QuadratResult& quadrat) {
  if (!fit_only_) return;
  // Both conditions are needed: a boundary fit whose lambda0 is finite still prints its numbers.
  // When lambda0 is not finite, the mark replaces all multipliers of the quadrat, not just the
  // first.
  const bool none =
      quadrat.full.status == maxent::FitStatus::boundary && !std::isfinite(quadrat.multipliers[0]);
  const auto record = [&](std::int32_t trait, float multiplier) {
    if (none) {
      textio::write_fixed(results_, kNoMultiplier, {quadrat.position, trait, kNoMultiplierMark});
    } else {
      textio::write_fixed(results_, kMultiplier, {quadrat.position, trait, multiplier});
    }
  };
  // Trait number 0 stands for lambda0, which has no column in the trait table.
  record(0, quadrat.multipliers[0]);
  for (std::size_t k = 0; k < model_traits_.size(); ++k) {
    // The multipliers are one longer than the trait list, as lambda0 comes first. With model
    // traits 4 and 7, multipliers[1] goes with trait 4 and multipliers[2] with trait 7.
    record(model_traits_[k], quadrat.multipliers[k + 1]);
  }
}

void ResultsText::observed_fit_done(const ObservedSummary& summary) {
  // The means are console text only; the results file gets no record of them.
  if (console_ == nullptr) return;
  textio::write_fixed(*console_, kMeanHeading,
                      {"Trait   Standardized mean ABS(Lagrange Multiplier)"});
  for (std::size_t k = 0; k < model_traits_.size(); ++k) {
    // Skips mean_abs[0], the mean for lambda0, which is not shown.
    textio::write_fixed(*console_, kMeanRow, {model_traits_[k], summary.mean_abs[k + 1]});
  }
}

void ResultsText::goodness_of_fit(float r2) {
  if (console_ != nullptr) {
    textio::blanklines(*console_, 10);
    textio::write_fixed(*console_, kR2Console, {"R2 value is ", r2});
  }
  textio::write_fixed(results_, kR2Record, {"R2 value is ", r2});
}

void ResultsText::test_started(std::int32_t runs) {
  // Kept before the console check, for the upper bound in run_done.
  runs_ = runs;
  if (console_ == nullptr) return;
  textio::blanklines(*console_, 20);
  textio::write_free(*console_, {"Starting permutation runs.  Be patient..."});
  textio::write_free(*console_, {"Permutation run #"});
}

void ResultsText::run_done(std::int32_t run, float) {
  // The number of every tenth run, once all runs before it are done.
  const std::int32_t next_run = run + 1;
  // Run 9 shows 10, and run 10 shows nothing. The bound stops a number beyond the last run: with
  // 100 runs, run 99 shows 100, but with 9 runs, run 9 shows nothing.
  if (console_ != nullptr && next_run % 10 == 0 && next_run <= runs_) {
    textio::write_free(*console_, {next_run});
  }
}

// With a console, its lines and the records are written alternately; without one, the same records
// follow in the same order. The tolerance is the one kept from the fit plan, since the summary
// does not carry it.
void ResultsText::test_done(const TestSummary& summary) {
  const float p = summary.null_probability;
  // The runs done: N, unless a stopping rule ended the test before.
  if (console_ != nullptr) {
    textio::write_fixed(*console_, kNullConsole, {"Null probability = ", p});
    write_null_record(results_, p);
    textio::write_fixed(*console_, kRunsConsole,
                        {"Number of permutation runs= ", summary.runs_done});
    write_runs_record(results_, summary.runs_done);
    textio::write_fixed(*console_, kToleranceConsole, {kToleranceLabel, tolerance_});
  } else {
    write_null_record(results_, p);
    write_runs_record(results_, summary.runs_done);
  }
  write_tolerance(results_, tolerance_);
}

void ResultsText::fit_failed(std::int32_t, std::int32_t, float, const maxent::FitOutcome& outcome) {
  // The report goes to the console alone, so without one a failure leaves no text here.
  if (console_ != nullptr) outcome.report(*console_);
}

void write_tolerance(textio::LineSink& results, float tolerance) {
  textio::write_fixed(results, kToleranceRecord, {kToleranceLabel, tolerance});
}

void write_limits_record(textio::LineSink& results, const numeric::PermLimits& limits) {
  textio::write_fixed(
      results, kLimitRecord,
      {"Lower and upper 95% CI for the 5% level are: ", limits.lower, limits.upper});
}

void write_null_record(textio::LineSink& results, float null_probability) {
  textio::write_fixed(results, kNullRecord, {"Null probability = ", null_probability});
}

void write_runs_record(textio::LineSink& results, std::int32_t runs_done) {
  textio::write_fixed(results, kRunsRecord, {"Number of permutation runs= ", runs_done});
}

// Gives the same three records, in the same order, as test_done.
void write_test_records(textio::LineSink& results, float null_probability, std::int32_t runs_done,
                        float tolerance) {
  write_null_record(results, null_probability);
  write_runs_record(results, runs_done);
  write_tolerance(results, tolerance);
}

void write_observed_predicted_heading(textio::LineSink& file) {
  textio::write_fixed(file, kWholeText, {"quadrat species observed  predicted"});
}

// Works only on its arguments and its own result, so calls for different quadrats can run side by
// side. If the two spans differ in length, the lines stop at the shorter one.
ObservedPredictedLines observed_predicted_lines(std::int32_t position,
                                                std::span<const float> observed,
                                                std::span<const double> predicted) {
  ObservedPredictedLines made;
  textio::LineText text(made.lines);
  for (std::size_t i = 0; i < observed.size() && i < predicted.size(); ++i) {
    textio::write_fixed(text, kObservedPredicted,
                        {position, static_cast<std::int32_t>(i + 1), observed[i], predicted[i]});
  }
  // The count belongs to the local text object, so it is carried out with the lines for the caller
  // to add to the file's own.
  made.overflows = text.overflowed_fields();
  return made;
}

void write_observed_predicted(textio::LineSink& file, const FitInput& in, const ObservedFit& fit) {
  write_observed_predicted_heading(file);
  // The lines of each quadrat are formatted side by side, each into its own
  // text, and handed to the file in quadrat order: the same bytes and the
  // same overflow count as line after line, at any thread count.
  const auto states = static_cast<std::size_t>(std::max(in.S, 0));
  const std::size_t line_bytes = 40;  // 37 characters and CR LF, and to spare
  // Size and work are estimates for one quadrat: 50 states give 2000 bytes and 7500 multiply-adds.
  // The minimum of 1 keeps the size above zero when there are no states.
  const Flight flight = plan_flight(in.threads, std::max<std::size_t>(states * line_bytes, 1), in.Q,
                                    static_cast<double>(states) * kLineWork);
  // A slot holds one quadrat's lines from its work step to its commit, and must not go to another
  // quadrat in between.
  std::vector<ObservedPredictedLines> ring(flight.slots);
  InOrderSteps steps;
  steps.work = [&](std::int64_t q, std::size_t slot) {
    // With 3 states, quadrat index 2 starts at entry 6 and takes entries 6 to 8. Both tables
    // therefore need Q times S values.
    const std::size_t first = static_cast<std::size_t>(q) * states;
    ring[slot] = observed_predicted_lines(
        static_cast<std::int32_t>(q + 1),
        std::span<const float>(in.abundance.abundance).subspan(first, states),
        std::span<const double>(fit.predicted).subspan(first, states));
  };
  // Only this step touches the file while quadrats are in flight. It adds the overflow count along
  // with the lines, because ready-made text no longer shows the file which fields were too wide.
  steps.commit = [&](std::int64_t, std::size_t slot) {
    file.write_lines(ring[slot].lines);
    file.count_overflows(ring[slot].overflows);
  };
  run_in_order(in.threads, in.Q, flight, steps);
}

void show_saved(textio::LineSink& console, std::string_view notice, std::string_view name80) {
  textio::write_free(console, {notice});
  textio::write_fixed(console, kName, {name80});
}

}  // namespace analysis
