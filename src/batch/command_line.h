#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "maxtrait/maxtrait.h"
#include "numeric/strata.h"
#include "options/rules.h"
#include "options/run_options.h"
#include "runfolder/names.h"

namespace batch {

/// The batch commands: the observed fit alone, or with the permutation
/// test; the plots and report redrawn from a run's folder; or the tests of
/// several folders merged into one null distribution.
enum class Command : std::uint8_t { fit, test, report, merge };

/// When progress is shown on standard error.
enum class ProgressMode : std::uint8_t {
  automatic,  ///< a bar on a terminal, a few lines for each phase elsewhere
  always,     ///< as automatic, even with --quiet
  never,
};

using options::kExactTolerance;

/// The checkpoint a test keeps in its output folder unless --checkpoint
/// FILE or --no-checkpoint says otherwise.
using runfolder::kDefaultCheckpointFile;

/// How an input file is written: numbers only (the dialogue's files), or a
/// CSV or TSV table with names.
enum class FileFormat : std::uint8_t { numbers, csv, tsv };

/// Everything a batch command line says, checked against the rules of the
/// dialogue's answers (but for those that need the data).
struct BatchOptions {
  Command command = Command::fit;
  std::string traits_file;
  std::int32_t trait_count = 0;          ///< T; for a trait table, from its header once read
  std::string abundance_file;            ///< or, for a community table, empty
  std::string community_file;            ///< a site-by-species table instead of abundance_file
  std::optional<std::int32_t> quadrats;  ///< none: every line, Q the quadrats found
  /// The trait sets as given: each item a trait number (digits only) or a
  /// trait name of a trait table.
  std::vector<std::string> test_items;
  std::vector<std::string> given_items;
  /// The trait numbers from 1, in the order given: at once for a numbers-only
  /// trait file, once a trait table's header is read otherwise.
  std::vector<std::int32_t> test;
  std::vector<std::int32_t> given;
  /// One format for every input file; none: each file's by its extension
  /// (.csv, .tsv, else numbers only).
  std::optional<FileFormat> format;
  bool relative = false;  ///< the tables' abundances are already relative
  std::string prior;      ///< tables: empty, "uniform", "mean" or a table of priors
  /// Each fit by iterative scaling, or by Newton's method on the dual.
  maxtrait::SolverKind solver = maxtrait::SolverKind::scaling;
  /// The iterative solver's: each fit stops once its constraints are met to
  /// it; none with the exact solver.
  std::optional<float> tolerance;
  std::int32_t max_passes = 100000;
  std::int32_t runs = 999;  ///< test only
  std::int32_t seed = -1;   ///< test only, as given; see stream_seed
  /// Test only: how the permutations follow the quadrats; one per run
  /// holds the test's level on data of several quadrats.
  numeric::PermuteScheme permute = numeric::PermuteScheme::per_run;
  /// Test only: a table of species and group, within which alone the
  /// permutations move a species; empty: none.
  std::string strata;
  bool stop_early = false;  ///< test only: stop once the p-value is clearly on one side of alpha
  double alpha = 0.05;      ///< the level --stop-early decides against
  std::string checkpoint;   ///< test only: the file of the test's state; empty: none
  /// The checkpoint is the one a test keeps in --out by default
  /// (kDefaultCheckpointFile), removed once the test has ended normally.
  bool default_checkpoint = false;
  double checkpoint_every = 60.0;       ///< seconds between checkpoints, at least 0
  bool resume = false;                  ///< go on with the test of the checkpoint
  std::optional<std::int32_t> threads;  ///< none: MAXTRAIT_THREADS, else every core
  std::string out;
  bool overwrite = false;
  bool quiet = false;
  bool no_plots = false;  ///< no plots and no report.html
  ProgressMode progress = ProgressMode::automatic;
  /// merge: the output folders of the tests it merges, in their order.
  std::vector<std::string> merged;
  /// The command line as given, the program name first.
  std::vector<std::string> arguments;
};

/// What the build knows of itself, for --version.
struct VersionInfo {
  std::string version;
  std::string commit;
  std::string instruction_set;
};

/// What a command line asks for: a batch run, or a text and a status to end
/// with (help, version, or an error line followed by the usage line).
struct ParsedCommandLine {
  std::optional<BatchOptions> options;
  int status = 0;
  std::string standard_output;
  std::string standard_error;
};

/// The format of the input file `path` in a run with `options`.
FileFormat format_of(const BatchOptions& options, const std::string& path);

/// Resolves the trait lists of `options` (test_items, given_items) into
/// options.test and options.given: an item of digits only is a trait
/// column from 1 to T, anything else one of `names` (a trait table's,
/// compared byte for byte). Returns the line that refuses the lists, if
/// they cannot run: an item that names no trait (with a table's names, the
/// names listed and a near one suggested), or a trait named twice, in one
/// list or in both.
std::optional<std::string> resolve_trait_sets(BatchOptions& options, std::int32_t T,
                                              std::span<const std::string> names);

/// The refusal of `flag` `given` ("--out res: Read-only file system") when
/// its `folder` (the value itself, or the folder of a file) can neither be
/// made nor written into; nothing when it can.
std::optional<std::string> unusable_folder_refusal(std::string_view flag, const std::string& given,
                                                   const std::string& folder);

/// The refusal of the input file `flag` `given` ("--community a.csv: No
/// such file or directory") when it cannot be read; nothing when it can.
std::optional<std::string> unreadable_input_refusal(std::string_view flag,
                                                    const std::string& given);

/// The abundance or community file of a run.
const std::string& abundance_input(const BatchOptions& options);

/// Parses `arguments` (the program name first). Never throws for any
/// argument list: a malformed one comes back as status 2 and its lines.
ParsedCommandLine parse_command_line(std::span<const std::string> arguments,
                                     const VersionInfo& version);

/// The manual page maxtrait(1), in the man macros: the program's and every
/// command's options with their help, as --help shows them, and the exit
/// statuses and environment.
std::string manual_page(const VersionInfo& version);

/// The one-line usage of the batch commands.
std::string usage_line();

/// Whether --seed accepts `seed`.
bool seed_allowed(std::int64_t seed);

using options::stream_seed;

}  // namespace batch
