#pragma once

#include <functional>
#include <string>

#include <optional>

#include "input/abundance.h"
#include "input/trait_matrix.h"
#include "options/run_options.h"
#include "textio/files.h"

namespace textio {
class Console;
class LineSink;
}  // namespace textio
namespace analysis {
class RunObserver;
class RunShare;
struct TestPosition;
}  // namespace analysis

namespace rundriver {

class Answers;

/// What the end of a run leaves to its front end besides the status.
struct RunEnd {
  /// Numeric fields written as their overflow mark, too narrow for their
  /// values, in the results file and in the observed-predicted file.
  long results_overflows = 0;
  long observed_predicted_overflows = 0;
};

/// Data a front end has read itself (from tables with names), which the run
/// takes over instead of reading its trait and abundance files; it still
/// opens those files, so that no output of the run may be one of them.
struct ReadInputs {
  std::optional<input::TraitMatrix> traits;  ///< raw values, T as the answers give it
  /// S lines per quadrat, quadrat numbers 1 to Q.
  std::optional<input::AbundanceTable> abundance;
};

/// How a run is carried out, as opposed to what it is asked to do.
struct RunSettings {
  /// Threads, pass cap, seed and solver of the fits.
  options::Execution execution;
  /// What the data may hold; the dialogue keeps the capacities.
  cap::Limits limits;
  /// File names are opened as given, without the environment lookup.
  bool literal_file_names = false;
  /// How the results and observed-predicted files hand their lines to the
  /// system: the dialogue's one write a line, or blocks (batch runs).
  textio::LineWrites line_writes = textio::LineWrites::each;
  /// Where the error line that ends a run goes; null: the console.
  textio::LineSink* errors = nullptr;
  /// Filled at the end of the run; may be null.
  RunEnd* end = nullptr;
  /// Inputs already read, moved into the run; may be null.
  ReadInputs* inputs = nullptr;
  /// Where a file name leads once the environment lookup is done; empty:
  /// the name itself. Lets a test harness keep every file in one folder.
  std::function<std::string(const std::string&)> map_path;
  /// Where an earlier process left the permutation test, which this run
  /// takes up after its observed fit; may be null.
  const analysis::TestPosition* resume = nullptr;
  /// The processes of a job that share the permutation runs; may be null.
  analysis::RunShare* share = nullptr;
  /// Sees the values behind the printed digits as the run computes them;
  /// may be null.
  analysis::RunObserver* observer = nullptr;
};

/// Runs maxtrait once from the opening question to one of its ends, asking
/// `answers` for every choice and showing everything on `console`. Every end
/// of the run comes back here: the error line (if any) is shown, every file
/// is closed, and the exit status is returned.
int run(textio::Console& console, Answers& answers, const RunSettings& settings = {});

}  // namespace rundriver
