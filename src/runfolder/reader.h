#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "maxent/solver.h"
#include "runfolder/json_values.h"

namespace runfolder {

/// A file of an output folder that is not one a run writes, or that cannot
/// be read: what the readers of a folder raise. Each front end tells it in
/// its own words.
struct FolderError {
  enum class Fault {
    missing,      ///< the file is not there
    unreadable,   ///< it cannot be read: `detail` is why
    not_regular,  ///< a device, a FIFO or a folder (`detail` as for unreadable)
    not_json,     ///< `detail`: "JSON (at byte 12)", "a run's JSON: it nests deeper ..."
    not_object,   ///< summary.json holds JSON but no object
    content,      ///< `detail` says what is wrong: "it has no test.runs", "line 3 has ..."
    other_run,    ///< a table of another run than summary.json's: `detail` says why
  };
  std::string folder;  ///< as given
  std::string file;    ///< its name in the folder
  Fault fault = Fault::content;
  std::string detail;
};

/// Ends the run with the MT-17 line of a file of the folder that is not one
/// a run writes, or with IO-09 when it cannot be read: how the report of a
/// folder, and the R package's reader, tell a FolderError.
[[noreturn]] void stop_at(const FolderError& e);

/// The values of a summary.json, each looked up with the name of its place
/// ("test.runs"), so that a key that is missing or of another kind raises a
/// FolderError (content) naming it: "it has no test.runs", "its Q is not a
/// whole number of 64 bits".
class Summary {
 public:
  /// From the text of the summary.json of the run in `dir`; FolderError
  /// (not_json, not_object) when it is no JSON object.
  Summary(std::filesystem::path dir, std::string_view bytes);

  const Json& root() const { return root_; }
  const std::filesystem::path& dir() const { return dir_; }

  /// The member `key` of the object `parent` (whose place is `where`).
  const Json& at(const Json& parent, std::string_view where, const char* key) const;
  const Json& object(const Json& parent, std::string_view where, const char* key) const;
  const Json& array(const Json& parent, std::string_view where, const char* key) const;
  /// `value`, which must be an object.
  const Json& object(const Json& value, std::string_view where) const;
  /// An object, or nothing for null.
  const Json* object_or_null(const Json& parent, std::string_view where, const char* key) const;
  std::string text(const Json& value, std::string_view where) const;
  std::string text(const Json& parent, std::string_view where, const char* key) const;
  /// A text, or empty for null.
  std::string text_or_null(const Json& parent, std::string_view where, const char* key) const;
  /// A number; NaN for null (a value that was not finite).
  double number(const Json& value, std::string_view where) const;
  double number(const Json& parent, std::string_view where, const char* key) const;
  /// A single-precision value, which the file gives as its exact double.
  float single(const Json& parent, std::string_view where, const char* key) const;
  std::int64_t integer(const Json& parent, std::string_view where, const char* key) const;
  /// A count of states or quadrats: a whole number from 0 to what a run can
  /// hold (32 bits).
  std::int64_t count(const Json& parent, std::string_view where, const char* key) const;
  bool boolean(const Json& parent, std::string_view where, const char* key) const;
  /// An array of numbers, null elements as NaN.
  std::vector<double> numbers(const Json& parent, std::string_view where, const char* key) const;

  /// A FolderError (content) for summary.json: `what` is wrong with it.
  [[noreturn]] void bad(std::string what) const;

 private:
  [[noreturn]] void wrong(std::string_view name, const char* kind) const;

  std::filesystem::path dir_;
  Json root_;
};

/// The summary.json of the folder `dir`, read and parsed: FolderError
/// (missing, not_regular, unreadable, not_json, not_object) when there is
/// none to read.
Summary read_summary(const std::filesystem::path& dir);

/// The runs among `statistics` whose statistic is D or above, as a test
/// counts them; none when D or a statistic is not finite, since
/// summary.json writes such a value as null, and a null may have been an
/// infinity above D as well as a NaN.
std::optional<std::int64_t> runs_at_least(std::span<const double> statistics, double D);

/// A trait of the model, as summary.json names it.
struct ModelTrait {
  std::int64_t column = 0;
  std::string name;  ///< empty when the traits have no names
  bool tested = false;
  std::string label() const { return name.empty() ? "trait " + std::to_string(column) : name; }
};

/// The fits by how they ended, as summary.json counts them, indexed by
/// maxent::FitStatus.
using StatusCounts = std::array<std::int64_t, 4>;

/// The information of a fit, as summary.json and diagnostics.csv give it;
/// NaN where a value was not finite, or a share has no meaning (no
/// conditioning traits, or an information of 0).
struct InformationRecord {
  double prior = std::numeric_limits<double>::quiet_NaN();
  double reference = std::numeric_limits<double>::quiet_NaN();
  double full = std::numeric_limits<double>::quiet_NaN();
  double share_model = std::numeric_limits<double>::quiet_NaN();
  double share_conditioning = std::numeric_limits<double>::quiet_NaN();
  double share_tested = std::numeric_limits<double>::quiet_NaN();
};

/// The permutation test of a run, as summary.json records it.
struct TestRecord {
  std::int64_t runs = 0;
  std::int64_t runs_done = 0;
  std::vector<double> statistics;  ///< in run order; NaN where a value was not finite
  double exceeding = 0.0;          ///< runs whose statistic is above D
  double null_probability = 0.0;   ///< exceeding / runs done
  /// Runs whose statistic is D or above; none when it cannot be known (a
  /// test of a summary from before the p-value, with a value that was not
  /// finite).
  std::optional<std::int64_t> at_least;
  double p_value = 0.0;  ///< (at_least + 1) / (runs done + 1)
  bool stopped_early = false;
  std::optional<std::array<double, 2>> interval;  ///< the early stop's, when it made one
  std::optional<std::array<double, 2>> limits;    ///< of a p-value of 0.05 for the runs
  std::optional<std::int64_t> seed;               ///< none for a merge of tests
  std::int64_t fit_count = 0;                     ///< the fits of the runs
  std::int64_t fits_capped = 0;                   ///< those at the pass cap
  double worst_constraint_error = 0.0;
  /// The fits of the runs by how they ended; none in the summaries of runs
  /// that did not record it.
  std::optional<StatusCounts> statuses;
};

/// A row of diagnostics.csv: how the fits of one quadrat ended.
struct SiteFits {
  std::int64_t position = 0;
  std::string quadrat;     ///< its name, or its number as the file writes it
  bool reference = false;  ///< the run made a reference fit (conditioning traits)
  std::int64_t reference_passes = 0;
  bool reference_capped = false;
  double reference_error = std::numeric_limits<double>::quiet_NaN();
  std::int64_t full_passes = 0;
  bool full_capped = false;
  double full_error = std::numeric_limits<double>::quiet_NaN();
  InformationRecord information{};
  /// How the fits ended; none in the files of runs that did not record it
  /// (and the reference's none without a reference fit).
  std::optional<maxent::FitStatus> reference_status;
  std::optional<maxent::FitStatus> full_status;
  double D_term = std::numeric_limits<double>::quiet_NaN();  ///< summary.json's, of the quadrat
};

/// multipliers.csv: each quadrat's multipliers, by model trait.
struct SiteMultipliers {
  std::vector<std::int64_t> positions;               ///< of the quadrats, in the file's order
  std::vector<double> lambda0;                       ///< by quadrat
  std::vector<std::vector<double>> by_trait;         ///< [model trait][quadrat]
  bool per_sd = false;                               ///< the file has multiplier_per_sd
  std::vector<std::vector<double>> per_sd_by_trait;  ///< [model trait][quadrat], with per_sd
};

/// fitted.csv: every state of every quadrat, quadrat after quadrat, each
/// value the double the file writes.
struct FittedValues {
  std::vector<std::string> species;  ///< by state; empty when the run had no names
  std::vector<double> observed;      ///< relative abundances; NaN where not finite
  std::vector<double> predicted;     ///< of the full fit
  std::vector<double> reference;     ///< of the reference fit
};

/// How the run was asked for, as summary.json's "options" records it; a
/// value it does not record (a summary of an earlier maxtrait) is left
/// empty.
struct RunOptions {
  std::string solver;                      ///< "iterative" or "exact"
  std::optional<double> tolerance;         ///< the iterative solver's
  std::optional<std::int64_t> max_passes;  ///< the iterative solver's
  std::optional<std::int64_t> runs;        ///< a test's permutation runs
  std::optional<std::int64_t> seed;        ///< a test's --seed
  std::string permute;                     ///< a test's scheme: "per-run" or "per-quadrat"
};

/// A whole output folder of a fit or a test, read back: the values of its
/// summary.json as typed fields (and the checked summary itself, for the
/// values that have none), and its tables.
struct RunRecord {
  Summary summary;
  std::int64_t schema = 0;
  std::int64_t S = 0;
  std::int64_t Q = 0;
  std::vector<ModelTrait> model{};  ///< the given traits, then the tested ones
  RunOptions options{};
  std::int64_t threads = 0;  ///< fits side by side
  double D = std::numeric_limits<double>::quiet_NaN();
  double r2 = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> mean_abs{};          ///< the mean absolute multipliers: lambda0, the model's
  InformationRecord information{};         ///< summed over the quadrats
  std::optional<StatusCounts> statuses{};  ///< the observed fits; none in runs before them
  std::vector<std::string> warnings{};
  std::optional<TestRecord> test{};  ///< none for a fit
  std::vector<SiteFits> fits{};      ///< by quadrat, from diagnostics.csv (and summary.json)
  SiteMultipliers multipliers{};
  FittedValues fitted{};
};

/// Reads the run of the folder `dir`: its summary.json and its tables.
/// FolderError when a file is not one a run writes (or not this run's),
/// with IO-09 (runtime::RunStop) when a table cannot be opened.
RunRecord read(const std::filesystem::path& dir);

/// The same with `summary_text` for its summary.json, as a run is about to
/// put it in `dir`.
RunRecord read(const std::filesystem::path& dir, std::string_view summary_text);

}  // namespace runfolder
