#pragma once

#include <functional>
#include <string>

#include "options/run_options.h"
#include "textio/files.h"

namespace textio {
class Console;
}  // namespace textio
namespace analysis {
class RunObserver;
}  // namespace analysis

namespace rundriver {

class Answers;

/// How a run is carried out, as opposed to what it is asked to do.
struct RunSettings {
  /// Threads, pass cap, seed and solver of the fits.
  options::Execution execution;
  /// How the results and observed-predicted files hand their lines to the
  /// system: one write a line, or blocks.
  textio::LineWrites line_writes = textio::LineWrites::each;
  /// Where a file name leads once the environment lookup is done; empty:
  /// the name itself. Lets a test harness keep every file in one folder.
  std::function<std::string(const std::string&)> map_path;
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
