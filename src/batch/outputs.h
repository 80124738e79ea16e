#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "analysis/run_observer.h"
#include "batch/command_line.h"

namespace batch {

class Diagnostics;

/// The files of a batch run in its output folder.
inline constexpr const char* kResultsFile = "results.txt";
inline constexpr const char* kObservedPredictedFile = "observed-predicted.txt";
inline constexpr const char* kSummaryFile = "summary.json";
inline constexpr const char* kMultipliersFile = "multipliers.csv";
inline constexpr const char* kFittedFile = "fitted.csv";
inline constexpr const char* kDiagnosticsFile = "diagnostics.csv";
inline constexpr const char* kRunsFile = "runs.csv";

/// The names of the files `command` writes in its output folder.
std::vector<std::string> output_names(Command command);

/// The names that a run's tables give; each list is empty where the input
/// has numbers only.
struct StudyNames {
  std::vector<std::string> traits;   ///< T, by trait column
  std::vector<std::string> species;  ///< S, by state
  std::vector<std::string> sites;    ///< Q, by quadrat position
};

/// What summary.json tells of a run besides its values.
struct RunDescription {
  VersionInfo version;
  int threads = 1;                                ///< fits side by side
  std::chrono::system_clock::time_point started;  ///< when the run began
  std::chrono::steady_clock::time_point clock_started;
};

/// The machine-readable outputs of a batch run: summary.json and the tidy
/// CSV files, from the values the run hands over. The CSV files are written
/// as the values come, under temporary names in the output folder; finish()
/// writes summary.json the same way and then gives every file its name, so
/// each one appears complete or not at all. Whatever has not been finished
/// is removed when the object goes. Also warns (through `diagnostics`)
/// about fits that miss their constraints or reach the pass cap.
class Outputs final : public analysis::RunObserver {
 public:
  /// With names, `quadrat` is the site's name in every file, and the CSV
  /// files gain a trait_name (multipliers.csv) and a species (fitted.csv)
  /// column.
  Outputs(std::filesystem::path dir, const BatchOptions& options, Diagnostics& diagnostics,
          StudyNames names = {});
  ~Outputs() override;
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  void limits(const numeric::PermLimits& limits) override;
  void observed_fit_started(const analysis::FitPlan& plan) override;
  void quadrat_fitted(const analysis::QuadratResult& quadrat) override;
  void observed_fit_done(const analysis::ObservedSummary& summary) override;
  void goodness_of_fit(float r2) override;
  void test_started(std::int32_t runs) override;
  void permuted_fit(std::int32_t run, std::int32_t position,
                    const analysis::FitSummary& fit) override;
  void run_done(std::int32_t run, float statistic) override;
  void test_done(const analysis::TestSummary& summary) override;
  /// Writes the engine's report of the failed fit to standard error.
  void fit_failed(std::int32_t run, std::int32_t position,
                  const maxent::FitOutcome& outcome) override;

  /// After a run that ended normally: writes summary.json (its warnings
  /// being those of `diagnostics` by then) and puts every file in place.
  /// Ends the run with IO-09 when a file cannot be written or renamed.
  void finish(const RunDescription& description);

  /// The short summary for standard output: S, Q, the model, R2, D, the
  /// test's null probability with its limits, the number of warnings and
  /// where the outputs are.
  void write_summary(std::ostream& out) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace batch
