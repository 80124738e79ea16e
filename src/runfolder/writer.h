#pragma once

#include <any>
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

#include "analysis/fit_warnings.h"
#include "analysis/run_observer.h"
#include "runfolder/json_values.h"

namespace textio {
class OutputFile;
}

namespace runfolder {

class InputReads;
class Notes;

using analysis::FitTally;

/// An input file of a run, and the SHA-256 of its bytes.
struct InputDigest {
  std::string role;  ///< traits, abundance, community, prior or strata
  std::string path;
  std::optional<std::string> sha256;  ///< lowercase hex; none when it cannot be taken
  std::string why;                    ///< why there is none
  std::string format{};               ///< numbers, csv or tsv, as the run read it
};

/// `files` each with its SHA-256: that of the bytes the run read, when
/// `reads` has it, else of the file as it is now.
std::vector<InputDigest> input_digests(std::vector<InputDigest> files,
                                       const InputReads* reads = nullptr);

/// The flag of the command line that a key of summary.json's "options" gives.
std::string option_flag(std::string key);

/// What the outputs of a run record of how it was asked for.
struct RunPlan {
  bool test = false;   ///< a permutation test (runs.csv, and the test in summary.json)
  bool exact = false;  ///< the exact solver, else the iterative one
  std::int32_t max_passes = 0;
  std::int32_t seed = 0;
  double alpha = 0.05;               ///< the early stop's level
  std::vector<std::string> command;  ///< the command line, the program's name first
  std::vector<std::int32_t> given;   ///< the model's traits as asked for, before the fit
  std::vector<std::int32_t> tested;  ///< the same, of the tested traits
  std::string out;                   ///< the output folder as given
  std::vector<InputDigest> inputs;   ///< the input files, without their digests
  /// summary.json's "options", each value noted in the JsonValues.
  std::function<Json(JsonValues&)> options;
};

/// The names that a run's tables give; each list is empty where the input
/// has numbers only.
struct StudyNames {
  std::vector<std::string> traits;   ///< T, by trait column
  std::vector<std::string> species;  ///< S, by state
  std::vector<std::string> sites;    ///< Q, by quadrat position
};

/// What summary.json tells of a run besides its values.
struct RunDescription {
  std::string version;
  std::string commit;
  std::string instruction_set;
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

/// The last lines of standard output of a run: the number of `warnings`
/// and the output folder, as given.
void write_closing_lines(std::ostream& out, std::size_t warnings, const std::string& folder);

/// The machine-readable outputs of a run: summary.json and the tidy
/// CSV files, from the values the run hands over. The CSV files are written
/// as the values come, under temporary names in the output folder; finish()
/// writes summary.json the same way and then gives every file its name, so
/// each one appears complete or not at all. Whatever has not been finished
/// is removed when the object goes. Also warns (through `notes`)
/// about fits that miss their constraints or reach the pass cap.
class Outputs final : public analysis::RunObserver {
 public:
  /// With names, `quadrat` is the site's name in every file, and the CSV
  /// files gain a trait_name (multipliers.csv) and a species (fitted.csv)
  /// column.
  Outputs(std::filesystem::path dir, RunPlan plan, Notes& notes, StudyNames names = {});
  ~Outputs() override;
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  void limits(const numeric::PermLimits& limits) override;
  void observed_fit_started(const analysis::FitPlan& plan) override;
  /// The quadrat's rows of every CSV file, made on any thread.
  std::any prepare_quadrat(const analysis::QuadratResult& quadrat) const override;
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

  /// Takes the SHA-256 of `file`, a data file of the run named `name` in
  /// its folder that another part of the run writes, from its bytes as they
  /// are written; before its first line.
  void watch_file(const std::string& name, textio::OutputFile& file);

  /// After a run that ended normally: puts every file in place and then
  /// writes summary.json (its warnings being those of the notes by then,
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

/// The results file of a resumed test, written under a temporary name until
/// the observed fit has given the checkpoint's D (the checkpoint, observed
/// before it, ends the run with MT-18 otherwise), so that a resume that
/// cannot go on leaves the results.txt there as it was. What has not been
/// given its name is removed when the object goes.
class HeldResults final : public analysis::RunObserver {
 public:
  explicit HeldResults(const std::filesystem::path& dir);
  ~HeldResults() override;
  HeldResults(const HeldResults&) = delete;
  HeldResults& operator=(const HeldResults&) = delete;

  /// Where the run writes its results file meanwhile.
  const std::filesystem::path& path() const { return temporary_; }
  void observed_fit_done(const analysis::ObservedSummary&) override;

 private:
  std::filesystem::path final_;
  std::filesystem::path temporary_;
  bool placed_ = false;
};

}  // namespace runfolder
