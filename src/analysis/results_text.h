#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/observed_fit.h"
#include "analysis/run_observer.h"

namespace textio {
class LineSink;
}

namespace analysis {

/// The console lines and results-file records of a run, as the interactive
/// program shows and keeps them: one observer of the run's values. It only
/// writes; the pauses between its lines are the run driver's.
class ResultsText final : public RunObserver {
 public:
  /// `console` null: the results-file records alone.
  ResultsText(textio::LineSink* console, textio::LineSink& results)
      : console_(console), results_(results) {}

  /// The limits on the console and their results-file record.
  void limits(const numeric::PermLimits& limits) override;
  /// The notice to wait, and the equation and multiplier headings.
  void observed_fit_started(const FitPlan& plan) override;
  /// The quadrat's multiplier records, in a fit-only run.
  void quadrat_fitted(const QuadratResult& quadrat) override;
  /// The mean absolute multiplier of each model trait.
  void observed_fit_done(const ObservedSummary& summary) override;
  /// R2 on the console and its record.
  void goodness_of_fit(float r2) override;
  /// The notice that the runs start.
  void test_started(std::int32_t runs) override;
  /// The number of the next run, every tenth run.
  void run_done(std::int32_t run, float statistic) override;
  /// The null probability, the number of runs and the tolerance.
  void test_done(const TestSummary& summary) override;
  /// The diagnostic report of the failed fit.
  void fit_failed(std::int32_t run, std::int32_t position, float quadrat_number,
                  const maxent::FitOutcome& outcome) override;

 private:
  textio::LineSink* console_;
  textio::LineSink& results_;
  float tolerance_ = 0.0F;
  std::vector<std::int32_t> model_traits_;
  bool fit_only_ = false;
  std::int32_t runs_ = 0;
};

/// The tolerance record that ends the results file of a fit-only run (and,
/// after the null-probability and runs records, that of a test).
void write_tolerance(textio::LineSink& results, float tolerance);

/// The results-file record of the 95% limits of a test's p-value (with the
/// two blank lines after it).
void write_limits_record(textio::LineSink& results, const numeric::PermLimits& limits);

/// The null-probability record of a test, and its record of the runs done.
void write_null_record(textio::LineSink& results, float null_probability);
void write_runs_record(textio::LineSink& results, std::int32_t runs_done);

/// The records that end the results file of a test: the null probability,
/// the runs done and the tolerance, each with its blank line.
void write_test_records(textio::LineSink& results, float null_probability, std::int32_t runs_done,
                        float tolerance);

/// The observed-predicted file: a heading, then one line per quadrat and
/// state, the quadrats' lines formatted on the fit's threads.
void write_observed_predicted(textio::LineSink& file, const FitInput& in, const ObservedFit& fit);

/// The heading of the observed-predicted file.
void write_observed_predicted_heading(textio::LineSink& file);

/// A quadrat's lines of the observed-predicted file, and how many of their
/// fields are too wide for it.
struct ObservedPredictedLines {
  std::string lines;
  long overflows = 0;
};

/// The lines of the quadrat at `position` (from 1) from its observed
/// relative abundances and its full fit's probabilities, by state.
ObservedPredictedLines observed_predicted_lines(std::int32_t position,
                                                std::span<const float> observed,
                                                std::span<const double> predicted);

/// `notice` on one line and the 80-character file name on the next.
void show_saved(textio::LineSink& console, std::string_view notice, std::string_view name80);

}  // namespace analysis
