#pragma once

// The fit and the test of the public interface, for the front ends of this
// repository: the same computations with RunObserver observers beside the
// interface's own, a resume position and the processes of a job, and the
// study read from its files as the command line names them. The public
// functions wrap these; errors come as runtime::RunStop.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "input/abundance.h"
#include "maxtrait/maxtrait.h"
#include "tables/csv_table.h"
#include "tables/study_tables.h"

namespace analysis {
class RunObserver;
class RunShare;
struct TestPosition;
}  // namespace analysis

namespace api {

/// The files of a study and how each is written.
struct StudyFiles {
  std::string traits;
  std::optional<tables::Separator> trait_table;  ///< none: numbers only
  /// Of a numbers-only trait file: T; 0, as many as its first line holds.
  std::int32_t trait_count = 0;
  std::string abundance;
  std::optional<tables::Separator> site_table;  ///< none: numbers only
  bool community = false;                       ///< a site-by-species table
  tables::AbundanceChoice choice;               ///< of a table of abundances
  /// Of a numbers-only abundance file: the quadrats it is said to hold
  /// (the study holds those read, which may be others).
  std::int32_t quadrats = input::kEveryLine;
};

/// Reads and checks the study of `files`, each file once, from the start:
/// of a trait table only the traits that `model_traits` chooses from its
/// names are read as numbers (every trait without a choice). The warnings
/// go into the study, and also into `found` as they are found (those found
/// before an end too). Ends with the readers' runtime::RunStop.
maxtrait::Study read_study(const StudyFiles& files, const tables::TraitChoice& model_traits,
                           std::vector<maxtrait::Warning>& found);

/// Told each warning of a fit or a test as it is found (it is also in the
/// result); may be empty.
using WarningSink = std::function<void(const maxtrait::Warning&)>;

/// maxtrait::fit, handing every value also to `observer` (may be null)
/// and every warning to `warned`.
/// Ends with runtime::RunStop: status 2 for a model or options that cannot
/// run, with the command line's line; status 1 when a fit fails.
maxtrait::FitResult fit(const maxtrait::Study& study, const maxtrait::Model& model,
                        const maxtrait::FitOptions& options, analysis::RunObserver* observer,
                        const WarningSink& warned = {});

/// What a test takes besides the interface's values; every part may be null.
struct TestRun {
  analysis::RunObserver* observer = nullptr;  ///< handed every value too
  /// Where the test goes on from; else options.resume (if any).
  const analysis::TestPosition* from = nullptr;
  analysis::RunShare* share = nullptr;  ///< the processes of a job, which share the runs
  /// A fit of the study, whose D the observed fit must give.
  const maxtrait::FitResult* fit = nullptr;
  /// Filled with the observed fit, as fit() returns it.
  maxtrait::FitResult* observed = nullptr;
  WarningSink warned;  ///< told every warning as it is found
};

/// maxtrait::test with the observed fit made with `fit_options`. Ends with
/// runtime::RunStop as fit() does.
maxtrait::TestResult test(const maxtrait::Study& study, const maxtrait::Model& model,
                          const maxtrait::FitOptions& fit_options,
                          const maxtrait::TestOptions& options, const TestRun& run);

/// The options a fit with `options` uses, as FitResult::options gives
/// them: with the iterative solver, its tolerance filled in where it was
/// left out. Not checked: fit() refuses those that cannot run.
maxtrait::FitOptions options_used(const maxtrait::FitOptions& options);

/// A test's position as the interface hands it over.
maxtrait::TestPosition public_position(const analysis::TestPosition& at);

}  // namespace api
