#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "numeric/permci.h"
#include "runfolder/json_values.h"
#include "runfolder/notes.h"
#include "runfolder/reader.h"

// The merged folder is a complete test folder: summary.json is the first
// test's with its "test" replaced by the merged one and, after it, a
// "merged" list of the tests; runs.csv holds every run in the order of the
// folders; results.txt is the first test's with its limits and closing
// records those of the total; the files of the observed fit are the first
// test's, which every test shares (the same options, inputs and D).
//
// Every function that refuses tests throws runtime::Refusal with the line
// that says why.

namespace merge {

/// The fits of a test's runs, as its summary counts them.
struct FitCount {
  std::int64_t count = 0;
  std::int64_t capped = 0;
  double worst = 0.0;  ///< the largest constraint error; NaN when one was not a number
  std::array<std::int64_t, 4> statuses{};  ///< by maxent::FitStatus
};

/// One test folder to merge, read from its summary.json.
struct TestFolder {
  std::string folder;  ///< as given
  runfolder::Summary summary;
  float D = 0.0F;
  std::int64_t seed = 0;  ///< as the test recorded it, a whole number of 64 bits
  std::int32_t runs = 0;
  std::int64_t exceeding = 0;  ///< runs whose statistic is above D, as the test counted them
  float null_probability = 0.0F;
  std::int64_t at_least = 0;  ///< runs whose statistic is D or above
  numeric::PermLimits limits{};
  std::vector<double> statistics{};  ///< NaN where the summary has null
  FitCount fits{};
  std::size_t warnings = 0;
};

/// Reads the test of `folder` from its summary.json; refuses a folder that
/// holds none, a fit, a merge, a test that stopped early or a summary that
/// is not a test's.
TestFolder read_test(const std::string& folder);

/// Refuses tests that cannot be merged: the first without the files of its
/// observed fit, a folder whose files are not those its summary describes,
/// an input without a SHA-256, and tests of other options, inputs, program
/// or D than the first's.
void check_mergeable(const std::vector<TestFolder>& tests);

/// The merged test: every run of every test, in their order.
struct Merged {
  std::vector<double> statistics;
  std::vector<std::int64_t> first_run;  ///< of each test, from 1
  std::int32_t runs = 0;
  std::int64_t exceeding = 0;
  float null_probability = 0.0F;
  std::int64_t at_least = 0;
  double p_value = 1.0;
  numeric::PermLimits limits{};
  FitCount fits;
  std::vector<std::string_view> pauses;  ///< of the limits' incomplete beta functions
  std::string results;                   ///< the bytes of the merged results.txt
  long overflows = 0;                    ///< fields of results.txt too narrow for their value
};

/// The mergeable `tests` merged; `exact_tolerance` is the tolerance that a
/// results file of the exact solver records. Refuses more runs than a test
/// can hold, and a first test whose results.txt lacks its test's records.
Merged combine(const std::vector<TestFolder>& tests, float exact_tolerance);

/// How the merge was asked for, as the merged summary records it.
struct Request {
  std::vector<std::string> command;  ///< the command line, the program's name first
  std::string out;                   ///< the output folder as given
  bool overwrite = false;
  bool quiet = false;
  bool plots = true;  ///< draw the plots and the report, when the first test has them
  std::chrono::system_clock::time_point started;
  std::chrono::steady_clock::time_point clock_started;
};

/// Writes the merged test into the locked, cleared folder `dir`: runs.csv,
/// the first test's files of the observed fit, results.txt, the plots and
/// the report, and summary.json last, its warnings those of `notes`. Ends
/// the run (runtime::RunStop) when a file cannot be read or written.
void write_merged(const std::filesystem::path& dir, const std::vector<TestFolder>& tests,
                  const Merged& merged, const Request& request, runfolder::Notes& notes);

/// The lines of standard output that tell the merge, after its own.
void write_summary(std::ostream& out, const std::vector<TestFolder>& tests, const Merged& merged,
                   double alpha);

}  // namespace merge
