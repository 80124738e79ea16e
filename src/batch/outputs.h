#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/run_observer.h"
#include "batch/command_line.h"

namespace batch {

class Diagnostics;
class InputReads;

/// The files of a batch run in its output folder.
inline constexpr const char* kResultsFile = "results.txt";
inline constexpr const char* kObservedPredictedFile = "observed-predicted.txt";
inline constexpr const char* kSummaryFile = "summary.json";
inline constexpr const char* kMultipliersFile = "multipliers.csv";
inline constexpr const char* kFittedFile = "fitted.csv";
inline constexpr const char* kDiagnosticsFile = "diagnostics.csv";
inline constexpr const char* kRunsFile = "runs.csv";

/// The layout of summary.json that this program writes (and merges).
inline constexpr int kSummarySchema = 4;

/// The names of the files `command` writes in its output folder.
std::vector<std::string> output_names(Command command);

/// The fits of one phase that miss a constraint or reach the pass cap.
struct FitTally {
  std::int64_t count = 0;
  std::int64_t missed = 0;  ///< constraint error above 0.1 % (or not a number), or the cap reached
  std::int64_t capped = 0;
  double worst = 0.0;  ///< the largest constraint error, a NaN before any number
  std::int32_t run = 0;
  std::int32_t position = 0;
  const char* which = "full";  ///< "full" or "reference"
  /// The fits by how they ended, indexed by maxent::FitStatus.
  std::array<std::int64_t, 4> statuses{};
  /// The first fit on the edge, if any: its run and quadrat position.
  std::int32_t boundary_run = 0;
  std::int32_t boundary_position = 0;

  void add(const analysis::FitSummary& fit, std::int32_t in_run, std::int32_t at,
           const char* fit_name);
};

/// An input file of a run, and the SHA-256 of its bytes.
struct InputDigest {
  std::string role;  ///< traits, abundance, community, prior or strata
  std::string path;
  std::optional<std::string> sha256;  ///< lowercase hex; none when it cannot be taken
  std::string why;                    ///< why there is none
};

/// The input files of a run with `options`, in the order summary.json
/// lists them, without their digests.
std::vector<InputDigest> input_files(const BatchOptions& options);

/// The same, each with its SHA-256: that of the bytes the run read, when
/// `reads` has it, else of the file as it is now.
std::vector<InputDigest> input_digests(const BatchOptions& options,
                                       const InputReads* reads = nullptr);

/// The "options" of summary.json for a run with `options`: each key, in
/// order, with its value as compact JSON text.
std::vector<std::pair<std::string, std::string>> option_values(const BatchOptions& options);

/// The flag of the command line that a key of option_values gives.
std::string option_flag(std::string key);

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
  int ranks = 1;  ///< processes of the MPI job that shared the runs (1 without one)
  const InputReads* reads = nullptr;  ///< the inputs as the run read them
};

/// The lines of standard output that tell a test's end: the p-value, the
/// null probability and, when `limits` are given, the limits of a p-value
/// of 0.05 for the runs; `alpha` is the early stop's level.
void write_test_lines(std::ostream& out, const analysis::TestSummary& test,
                      const std::optional<numeric::PermLimits>& limits, double alpha);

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
  /// Tells of the failed fit on standard error: a constraint value of 0 in
  /// one line naming the run, the site and its cause (the trait as the user
  /// knows it, or a site without species); any other failure in the
  /// engine's report.
  void fit_failed(std::int32_t run, std::int32_t position, float quadrat_number,
                  const maxent::FitOutcome& outcome) override;

  /// The statistics of the runs handed over so far, and the tally of their fits.
  const std::vector<float>& statistics() const;
  const FitTally& permuted_fits() const;
  /// Takes up a test after the runs of an earlier process: their statistics
  /// (rows of runs.csv) and the tally of their fits, before the test starts.
  void resume_test(const std::vector<float>& statistics, const FitTally& permuted_fits);

  /// After a run that ended normally: puts every file in place and then
  /// writes summary.json (its warnings being those of `diagnostics` by then,
  /// its "files" the SHA-256 of the data files beside it). `complete`, given
  /// the summary's text, finishes the folder (the plots and the report)
  /// before summary.json takes its name, last. Ends the run with IO-09 when
  /// a file cannot be written or renamed.
  void finish(const RunDescription& description,
              const std::function<void(const std::string&)>& complete = nullptr);

  /// The short summary for standard output: S, Q, the model, R2, D, the
  /// test's null probability with its limits, the number of warnings and
  /// where the outputs are.
  void write_summary(std::ostream& out) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace batch
