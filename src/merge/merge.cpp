#include "merge/merge.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>
#include <utility>

#include "analysis/p_value.h"
#include "analysis/results_text.h"
#include "analysis/run_observer.h"
#include "maxent/solver.h"
#include "report/report.h"
#include "runfolder/csv.h"
#include "runfolder/folder.h"
#include "runfolder/names.h"
#include "runfolder/writer.h"
#include "runtime/interrupt.h"
#include "runtime/refusal.h"
#include "runtime/run_stop.h"
#include "textio/files.h"
#include "textio/line_io.h"
#include "textio/number_text.h"
#include "textio/printable.h"
#include "textio/staged_file.h"

namespace merge {
namespace {

using runfolder::Json;
using runfolder::JsonValues;
using runfolder::kDiagnosticsFile;
using runfolder::kFittedFile;
using runfolder::kMultipliersFile;
using runfolder::kObservedPredictedFile;
using runfolder::kResultsFile;
using runfolder::kRunsFile;
using runfolder::kSummaryFile;
using runtime::Refusal;

namespace fs = std::filesystem;
using textio::printable;

constexpr std::size_t kCopyBlock = std::size_t{1} << 16;  // bytes read per copy step

/// The options that record how a test was carried out or where it wrote,
/// not what it computed: tests that differ in them can be merged.
constexpr std::array<std::string_view, 10> kRunOptions = {
    "seed",     "runs",       "threads",          "out",   "overwrite", "quiet",
    "progress", "checkpoint", "checkpoint_every", "resume"};

/// The start of the results-file record of the limits.
constexpr std::string_view kLimitLabel = "Lower and upper 95% CI for the 5% level are: ";

/// The files of the observed fit, which a merge copies from the first test.
constexpr std::array<const char*, 4> kObservedFitFiles = {kMultipliersFile, kFittedFile,
                                                          kDiagnosticsFile, kObservedPredictedFile};

/// Appends the file `from` to the staged file `to`, in blocks; a file that
/// cannot be read ends the run with IO-09.
void copy_into(textio::StagedFile& to, const fs::path& from) {
  const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) textio::file_error_stop(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::vector<char> block(kCopyBlock);
  for (;;) {
    runtime::act_on_interrupt();
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      textio::file_error_stop(errno);
    }
    to.buffer().append(block.data(), static_cast<std::size_t>(n));
    to.row_done();
  }
}

/// Lines written by the fixed-layout writers, kept without their line ends.
class Lines final : public textio::LineSink {
 public:
  void write_line(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

/// A merge's refusal of the summary.json of `folder`, which `e` tells of.
[[noreturn]] void refuse_summary(const std::string& folder, const runfolder::FolderError& e) {
  using Fault = runfolder::FolderError::Fault;
  const std::string file = printable(folder) + "/" + e.file;
  switch (e.fault) {
    case Fault::missing:
      throw Refusal{printable(folder) + " holds no " + e.file +
                    ": it is not the output folder of a finished test"};
    case Fault::unreadable:
    case Fault::not_regular:
      throw Refusal{file + " cannot be read: " + e.detail};
    case Fault::not_json:
      throw Refusal{file + " is not " + e.detail};
    case Fault::not_object:
      throw Refusal{file + " is not a test's summary: it is no object"};
    case Fault::content:
    case Fault::other_run:
      break;
  }
  throw Refusal{file + " is not a test's summary: " + e.detail};
}

/// The test of `folder` from its checked summary `s`.
TestFolder test_of(const std::string& folder, runfolder::Summary summary) {
  TestFolder r{folder, std::move(summary)};
  const runfolder::Summary& s = r.summary;
  const Json& j = s.root();
  const std::int64_t schema = s.integer(j, "", "schema");
  if (schema < runfolder::kSummarySchema) {
    // The first schema to record the p-value and the files of the folder.
    constexpr std::int64_t kFilesSchema = 3;
    throw Refusal{printable(folder) + " holds a test of an earlier maxtrait (summary.json schema " +
                  std::to_string(schema) + ")" +
                  (schema < kFilesSchema
                       ? ", which recorded neither the p-value nor the files of the folder"
                       : "") +
                  "; make the test again to merge it"};
  }
  if (schema != runfolder::kSummarySchema) {
    s.bad("its schema (" + std::to_string(schema) + ") is not " +
          std::to_string(runfolder::kSummarySchema));
  }
  s.object(j, "", "options");
  const Json& inputs = s.array(j, "", "inputs");
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string where = "inputs[" + std::to_string(i) + "]";
    if (!inputs[i].is_object()) s.bad("its " + where + " is not an object");
    if (!s.at(inputs[i], where, "role").is_string()) s.bad("its " + where + ".role is not a text");
    const Json& digest = s.at(inputs[i], where, "sha256");
    if (!digest.is_string() && !digest.is_null()) {
      s.bad("its " + where + ".sha256 is not a text or null");
    }
  }
  const Json& test = s.at(j, "", "test");
  if (test.is_null()) throw Refusal{printable(folder) + " holds a fit, not a permutation test"};
  if (!test.is_object()) s.bad("its test is not an object or null");
  if (s.at(test, "test", "seed").is_null()) {
    throw Refusal{printable(folder) +
                  " holds a merge of tests; merge the folders of the tests it was made from "
                  "instead"};
  }
  const std::int64_t runs = s.integer(test, "test", "runs");
  const std::int64_t done = s.integer(test, "test", "runs_done");
  if (s.boolean(test, "test", "stopped_early")) {
    throw Refusal{printable(folder) + ": its test stopped early, after " + std::to_string(done) +
                  " of " + std::to_string(runs) +
                  " runs; only tests that made all their runs can be merged"};
  }
  if (runs < 1 || runs > std::numeric_limits<std::int32_t>::max() || done != runs) {
    s.bad("its test.runs_done (" + std::to_string(done) + ") is not its test.runs (" +
          std::to_string(runs) + "), from 1 up");
  }
  r.runs = static_cast<std::int32_t>(runs);
  r.seed = s.integer(test, "test", "seed");

  if (s.at(j, "", "D").is_null()) {
    throw Refusal{printable(folder) + " has no D (it was not finite): its test cannot be merged"};
  }
  r.D = s.single(j, "", "D");
  const Json& statistics = s.array(test, "test", "statistics");
  if (std::ssize(statistics) != runs) {
    s.bad("its test.statistics has " + std::to_string(statistics.size()) + " runs where it made " +
          std::to_string(runs));
  }
  r.statistics.reserve(statistics.size());
  std::int64_t above = 0;
  std::int64_t at_least = 0;
  for (std::size_t i = 0; i < statistics.size(); ++i) {
    const std::string place = "test.statistics[" + std::to_string(i) + "]";
    const double value = s.number(statistics[i], place);
    if (std::isfinite(value) && static_cast<double>(static_cast<float>(value)) != value) {
      s.bad("its " + place + " is not a single-precision value");
    }
    // The test's counts: a statistic strictly above D (the null
    // probability's), and one of D or above (the p-value's).
    if (static_cast<float>(value) > r.D) ++above;
    if (static_cast<float>(value) >= r.D) ++at_least;
    r.statistics.push_back(value);
  }
  r.exceeding = s.integer(test, "test", "exceeding");
  // The test counts in single precision, which holds every count up to 2^24.
  constexpr std::int64_t kExactCount = std::int64_t{1} << 24;
  if (r.exceeding < 0 || r.exceeding > runs || (above <= kExactCount && r.exceeding != above)) {
    s.bad("its test.exceeding (" + std::to_string(r.exceeding) +
          ") is not the number of its statistics above D (" + std::to_string(above) + ")");
  }
  r.null_probability = s.single(test, "test", "null_probability");
  r.at_least = s.integer(test, "test", "at_least");
  if (r.at_least != at_least) {
    s.bad("its test.at_least (" + std::to_string(r.at_least) +
          ") is not the number of its statistics at or above D (" + std::to_string(at_least) + ")");
  }
  const Json& limits = s.array(test, "test", "limits");
  if (limits.size() != 2) s.bad("its test.limits are not two numbers");
  const auto limit = [&](std::size_t k) {
    const std::string place = "test.limits[" + std::to_string(k) + "]";
    const double value = s.number(limits[k], place);
    if (!std::isfinite(value) || static_cast<double>(static_cast<float>(value)) != value) {
      s.bad("its " + place + " is not a finite single-precision value");
    }
    return static_cast<float>(value);
  };
  r.limits = {limit(0), limit(1)};
  const Json& fits = s.object(test, "test", "fits");
  r.fits.count = s.integer(fits, "test.fits", "count");
  r.fits.capped = s.integer(fits, "test.fits", "cap_reached");
  r.fits.worst = s.number(fits, "test.fits", "worst_constraint_error");

  // A run fits each quadrat once.
  const std::int64_t Q = s.integer(j, "", "Q");
  if (Q < 1 || Q > std::numeric_limits<std::int32_t>::max())
    s.bad("its Q is not a count of quadrats");
  if (r.fits.count < 0 || r.fits.count > runs * Q) {
    s.bad("its test.fits.count (" + std::to_string(r.fits.count) + ") is not a count from 0 to " +
          std::to_string(runs * Q) + ", a fit for each quadrat of each run");
  }
  if (r.fits.capped < 0 || r.fits.capped > r.fits.count) {
    s.bad("its test.fits.cap_reached (" + std::to_string(r.fits.capped) +
          ") is not a count from 0 to its test.fits.count (" + std::to_string(r.fits.count) + ")");
  }
  for (const char* key : {"version", "commit"}) {
    if (!s.at(j, "", key).is_string()) s.bad(std::string("its ") + key + " is not a text");
  }
  const Json& statuses = s.object(fits, "test.fits", "statuses");
  std::int64_t counted = 0;
  for (const maxent::FitStatus status : maxent::kFitStatuses) {
    const std::int64_t n = s.integer(statuses, "test.fits.statuses", maxent::status_name(status));
    if (n < 0) s.bad("its test.fits.statuses are not counts");
    r.fits.statuses[static_cast<std::size_t>(status)] = n;
    counted += n;
  }
  if (counted != r.fits.count) s.bad("its test.fits.statuses do not add up to its test.fits.count");
  const auto warnings = j.find("warnings");
  if (warnings != j.end() && warnings->is_array()) r.warnings = warnings->size();
  return r;
}

}  // namespace

TestFolder read_test(const std::string& folder) {
  const fs::path dir(folder);
  std::error_code error;
  if (!fs::is_directory(dir, error)) throw Refusal{printable(folder) + " is not a folder"};
  try {
    return test_of(folder, runfolder::read_summary(dir));
  } catch (const runfolder::FolderError& e) {
    refuse_summary(folder, e);
  }
}

namespace {

/// The 4 lines of a results-file record, compared with those of a file.
bool lines_match(const std::vector<std::string>& file, std::size_t at,
                 const std::vector<std::string>& record) {
  if (at + record.size() > file.size()) return false;
  return std::equal(record.begin(), record.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
}

/// The first test's results.txt with its limits record and its closing
/// records (null probability, runs, tolerance) those of the merged test, as
/// bytes; refused unless the file holds the records of its own test where a
/// test's results file has them. `overflows` counts the fields too narrow
/// for their value.
std::string merged_results(const TestFolder& first, float tolerance, numeric::PermLimits limits,
                           float null_probability, std::int32_t runs, long& overflows) {
  const std::string folder = printable(first.folder);
  int failure = 0;
  const std::optional<std::string> bytes =
      textio::read_file_bytes(fs::path(first.folder) / kResultsFile, failure);
  if (!bytes) {
    throw Refusal{folder + "/" + kResultsFile +
                  " cannot be read: " + textio::read_failure_text(failure)};
  }
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < bytes->size();) {
    const std::size_t end = bytes->find("\r\n", start);
    if (end == std::string::npos) {
      throw Refusal{folder + "/" + kResultsFile + " does not end with a whole line"};
    }
    lines.push_back(bytes->substr(start, end - start));
    start = end + 2;
  }

  Lines own_limits;
  analysis::write_limits_record(own_limits, first.limits);
  Lines own_end;
  analysis::write_test_records(own_end, first.null_probability, first.runs, tolerance);
  const auto found = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with(kLimitLabel);
  });
  const auto at = static_cast<std::size_t>(found - lines.begin());
  if (found == lines.end() || !lines_match(lines, at, own_limits.lines)) {
    throw Refusal{folder + "/" + kResultsFile + " has no record of its test's limits (" +
                  textio::shortest_text(first.limits.lower) + " and " +
                  textio::shortest_text(first.limits.upper) + ")"};
  }
  const std::size_t tail =
      lines.size() >= own_end.lines.size() ? lines.size() - own_end.lines.size() : std::size_t{0};
  if (tail < at + own_limits.lines.size() || !lines_match(lines, tail, own_end.lines)) {
    throw Refusal{folder + "/" + kResultsFile +
                  " does not end with its test's records (null probability, runs and tolerance)"};
  }

  Lines merged;
  merged.lines.assign(lines.begin(), found);
  analysis::write_limits_record(merged, limits);
  merged.lines.insert(merged.lines.end(),
                      lines.begin() + static_cast<std::ptrdiff_t>(at + own_limits.lines.size()),
                      lines.begin() + static_cast<std::ptrdiff_t>(tail));
  analysis::write_test_records(merged, null_probability, runs, tolerance);
  overflows = merged.overflowed_fields();
  std::string text;
  for (const std::string& line : merged.lines) text.append(line).append("\r\n");
  return text;
}

/// A JSON value of an option in a message; "absent" for none.
std::string option_value(const Json* value) {
  if (value == nullptr) return "absent";
  return value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool run_option(std::string_view key) {
  return std::find(kRunOptions.begin(), kRunOptions.end(), key) != kRunOptions.end();
}

/// Refuses `other` unless it was made with the options, the inputs and the
/// D of `first`.
void check_same_test(const TestFolder& first, const TestFolder& other) {
  const std::string pair = printable(first.folder) + " and " + printable(other.folder);
  const Json& a = first.summary.root().at("options");
  const Json& b = other.summary.root().at("options");
  const auto differ = [&](const std::string& key, const Json* x, const Json* y) {
    return Refusal{pair + " differ in option " + printable(key) + ": " + option_value(x) +
                   " against " + option_value(y) +
                   "; only tests made with the same options can be merged"};
  };
  for (const auto& [key, value] : a.items()) {
    if (run_option(key)) continue;
    const auto found = b.find(key);
    if (found == b.end()) throw differ(key, &value, nullptr);
    if (*found != value) throw differ(key, &value, &*found);
  }
  for (const auto& [key, value] : b.items()) {
    if (!run_option(key) && !a.contains(key)) throw differ(key, nullptr, &value);
  }

  for (const char* key : {"version", "commit"}) {
    if (first.summary.root().at(key) != other.summary.root().at(key)) {
      throw Refusal{pair + " differ in the " + key + " of maxtrait that made them: " +
                    printable(first.summary.root().at(key).get<std::string>()) + " against " +
                    printable(other.summary.root().at(key).get<std::string>()) +
                    "; only tests of the same program can be merged"};
    }
  }
  const Json& x = first.summary.root().at("inputs");
  const Json& y = other.summary.root().at("inputs");
  if (x.size() != y.size()) {
    throw Refusal{pair + " differ in their inputs: " + std::to_string(x.size()) +
                  " input files against " + std::to_string(y.size())};
  }
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::string role = x[i].at("role").get<std::string>();
    if (y[i].at("role") != x[i].at("role")) {
      throw Refusal{pair + " differ in their inputs: a " + printable(role) + " file against a " +
                    printable(y[i].at("role").get<std::string>()) + " file"};
    }
    if (y[i].at("sha256") != x[i].at("sha256")) {
      throw Refusal{pair + " differ in their inputs: the " + printable(role) +
                    " file's SHA-256 differs; only tests of the same input files can be merged"};
    }
  }
  if (std::bit_cast<std::uint32_t>(first.D) != std::bit_cast<std::uint32_t>(other.D)) {
    throw Refusal{pair + " differ in D: " + textio::shortest_text(first.D) + " against " +
                  textio::shortest_text(other.D) +
                  "; only tests of the same observed fit can be merged"};
  }
}

/// Refuses inputs whose SHA-256 the test could not take: they cannot be
/// compared.
void check_checksums(const TestFolder& r) {
  for (const Json& input : r.summary.root().at("inputs")) {
    if (input.at("sha256").is_null()) {
      throw Refusal{printable(r.folder) + " has no SHA-256 of its " +
                    printable(input.at("role").get<std::string>()) +
                    " file, so its inputs cannot be verified"};
    }
  }
}

Merged merge_tests(const std::vector<TestFolder>& tests) {
  Merged m;
  std::int64_t total = 0;
  for (const TestFolder& r : tests) total += r.runs;
  if (total > std::numeric_limits<std::int32_t>::max()) {
    throw Refusal{"the tests hold " + std::to_string(total) + " runs together, more than " +
                  std::to_string(std::numeric_limits<std::int32_t>::max())};
  }
  m.runs = static_cast<std::int32_t>(total);
  m.statistics.reserve(static_cast<std::size_t>(total));
  bool any_fits = false;
  for (const TestFolder& r : tests) {
    m.first_run.push_back(std::ssize(m.statistics) + 1);
    m.statistics.insert(m.statistics.end(), r.statistics.begin(), r.statistics.end());
    m.exceeding += r.exceeding;
    m.at_least += r.at_least;
    m.fits.count += r.fits.count;
    m.fits.capped += r.fits.capped;
    for (std::size_t k = 0; k < m.fits.statuses.size(); ++k) {
      m.fits.statuses[k] += r.fits.statuses[k];
    }
    if (r.fits.count == 0) continue;
    // As the runs' tally: a constraint error that is not a number is the worst.
    const double e = r.fits.worst;
    const double w = m.fits.worst;
    const bool worse = std::isnan(e) ? !std::isnan(w) : (!std::isnan(w) && e > w);
    if (!any_fits || worse) m.fits.worst = e;
    any_fits = true;
  }
  m.null_probability =
      static_cast<float>(static_cast<double>(m.exceeding) / static_cast<double>(m.runs));
  m.p_value = analysis::permutation_p_value(m.at_least, m.runs);
  const numeric::PermciResult ci = numeric::permci(m.runs);
  m.limits = ci.limits;
  m.pauses = ci.pauses;
  return m;
}

/// One warning for each message of the limits' pauses, then one for its
/// repeats, as a test's notices are given.
void warn_pauses(const std::vector<std::string_view>& pauses, runfolder::Notes& notes) {
  for (std::size_t i = 0; i < pauses.size();) {
    std::size_t k = i + 1;
    while (k < pauses.size() && pauses[k] == pauses[i]) ++k;
    notes.warn(std::string(pauses[i]));
    if (k - i > 1) {
      notes.warn("the warning \"" + std::string(pauses[i]) + "\" came " +
                 std::to_string(k - i - 1) + (k - i == 2 ? " more time" : " more times"));
    }
    i = k;
  }
}

Json merged_test(const Merged& m, JsonValues& notes) {
  Json t;
  t["runs"] = m.runs;
  t["runs_done"] = m.runs;
  t["stopped_early"] = false;
  t["interval"] = nullptr;
  t["seed"] = nullptr;  // one per test, in "merged"
  Json statistics = Json::array();
  for (std::size_t i = 0; i < m.statistics.size(); ++i) {
    statistics.push_back(notes.number(
        m.statistics[i], [i] { return "test.statistics[" + std::to_string(i) + "]"; }));
  }
  t["statistics"] = std::move(statistics);
  t["exceeding"] = m.exceeding;
  t["null_probability"] = static_cast<double>(m.null_probability);
  t["at_least"] = m.at_least;
  t["p_value"] = m.p_value;
  t["limits"] = Json::array(
      {notes.number(static_cast<double>(m.limits.lower), [] { return "test.limits[0]"; }),
       notes.number(static_cast<double>(m.limits.upper), [] { return "test.limits[1]"; })});
  Json fits;
  fits["count"] = m.fits.count;
  fits["cap_reached"] = m.fits.capped;
  fits["statuses"] = runfolder::fit_statuses_json(m.fits.statuses);
  fits["worst_constraint_error"] =
      notes.number(m.fits.worst, [] { return "test.fits.worst_constraint_error"; });
  t["fits"] = std::move(fits);
  return t;
}

/// The merged summary.json: the first test's, in its key order (its version,
/// commit and instruction_set, those of the program that made the fits,
/// and its inputs, model, quadrats, D and the other values of the observed
/// fit kept as they are), with
///  - command, threads (1), started and elapsed_seconds the merge's own;
///  - in options, seed null (each test's is in "merged"), runs the total,
///    out, overwrite and quiet the merge's, and threads, progress,
///    checkpoint, checkpoint_every (and any other option of how a test was
///    carried out) null: they were the tests' own;
///  - test the merged test: runs and runs_done the total, stopped_early
///    false, interval and seed null, the statistics of every test in order,
///    exceeding their sum, null_probability = float(exceeding / runs),
///    at_least their sum, p_value = (at_least + 1) / (runs + 1), the limits
///    for the total, and fits summed (count, cap_reached) with the largest
///    constraint error;
///  - "merged" after test: for each test in order its folder (as given), seed,
///    runs, exceeding, null_probability, at_least, p_value and first_run (its
///    first run's number in the merged test, from 1);
///  - warnings last: the merge's own.
Json merged_summary(const Request& request, const std::vector<TestFolder>& tests, const Merged& m,
                    JsonValues& notes) {
  Json j;
  for (const auto& [key, value] : tests.front().summary.root().items()) {
    if (key == "warnings" || key == "files") continue;
    if (key == "command") {
      Json command = Json::array();
      for (std::size_t i = 0; i < request.command.size(); ++i) {
        command.push_back(notes.text(request.command[i], "command[" + std::to_string(i) + "]"));
      }
      j[key] = std::move(command);
    } else if (key == "options") {
      Json o = value;
      for (auto& [name, option] : o.items()) {
        if (run_option(name)) option = nullptr;
      }
      if (o.contains("runs")) o["runs"] = m.runs;
      if (o.contains("out")) o["out"] = notes.text(request.out, "options.out");
      if (o.contains("overwrite")) o["overwrite"] = request.overwrite;
      if (o.contains("quiet")) o["quiet"] = request.quiet;
      j[key] = std::move(o);
    } else if (key == "threads" || key == "ranks") {
      j[key] = 1;
    } else if (key == "started") {
      j[key] = runfolder::utc_text(request.started);
    } else if (key == "elapsed_seconds") {
      const std::chrono::duration<double> elapsed =
          std::chrono::steady_clock::now() - request.clock_started;
      j[key] = elapsed.count();
    } else if (key == "test") {
      j[key] = merged_test(m, notes);
      Json list = Json::array();
      for (std::size_t i = 0; i < tests.size(); ++i) {
        const TestFolder& r = tests[i];
        Json entry;
        entry["folder"] = notes.text(r.folder, "merged[" + std::to_string(i) + "].folder");
        entry["seed"] = r.seed;
        entry["runs"] = r.runs;
        entry["exceeding"] = r.exceeding;
        entry["null_probability"] = static_cast<double>(r.null_probability);
        entry["at_least"] = r.at_least;
        entry["p_value"] = analysis::permutation_p_value(r.at_least, r.runs);
        entry["first_run"] = m.first_run[i];
        list.push_back(std::move(entry));
      }
      j["merged"] = std::move(list);
    } else {
      j[key] = value;
    }
  }
  return j;
}

/// "t1, t2 and t3".
std::string listed(const std::vector<TestFolder>& tests) {
  std::string text;
  for (std::size_t i = 0; i < tests.size(); ++i) {
    if (i > 0) text += i + 1 == tests.size() ? " and " : ", ";
    text += printable(tests[i].folder);
  }
  return text;
}

}  // namespace

void check_mergeable(const std::vector<TestFolder>& tests) {
  const TestFolder& first = tests.front();
  for (const char* name : kObservedFitFiles) {
    std::error_code error;
    if (!fs::is_regular_file(fs::path(first.folder) / name, error)) {
      throw Refusal{printable(first.folder) + " has no " + name +
                    ": it is not a complete test folder"};
    }
  }
  // What is copied from the first test must be what its summary describes.
  std::vector<std::string> copied(kObservedFitFiles.begin(), kObservedFitFiles.end());
  copied.emplace_back(kResultsFile);
  for (const TestFolder& r : tests) {
    if (const std::optional<std::string> unlike = runfolder::unlike_summary(
            r.folder, r.summary.root(), &r == &first ? copied : std::vector<std::string>{})) {
      throw Refusal{*unlike};
    }
  }
  for (const TestFolder& r : tests) check_checksums(r);
  for (std::size_t i = 1; i < tests.size(); ++i) check_same_test(first, tests[i]);
}

Merged combine(const std::vector<TestFolder>& tests, float exact_tolerance) {
  const TestFolder& first = tests.front();
  float tolerance = exact_tolerance;
  try {
    const runfolder::Summary& s = first.summary;
    const Json& test_options = s.object(s.root(), "", "options");
    // The exact solver has no --tolerance; its results.txt records its own.
    if (s.at(test_options, "options", "solver") != "exact") {
      tolerance = s.single(test_options, "options", "tolerance");
    }
  } catch (const runfolder::FolderError& e) {
    refuse_summary(first.folder, e);
  }
  Merged merged = merge_tests(tests);
  merged.results = merged_results(first, tolerance, merged.limits, merged.null_probability,
                                  merged.runs, merged.overflows);
  return merged;
}

void write_merged(const fs::path& dir, const std::vector<TestFolder>& tests, const Merged& merged,
                  const Request& request, runfolder::Notes& notes) {
  const fs::path first_dir(tests.front().folder);
  warn_pauses(merged.pauses, notes);
  for (const TestFolder& r : tests) {
    if (r.warnings > 0) {
      notes.warn("the test in " + printable(r.folder) + " gave " + std::to_string(r.warnings) +
                 (r.warnings == 1 ? " warning" : " warnings") + ", which its " + kSummaryFile +
                 " keeps");
    }
  }
  if (merged.overflows > 0) {
    notes.warn(std::string(kResultsFile) + " shows " + std::to_string(merged.overflows) +
               (merged.overflows == 1 ? " value" : " values") +
               " too wide for its field as asterisks; summary.json and runs.csv carry "
               "every value whole");
  }

  textio::StagedFile runs(dir, kRunsFile);
  runs.buffer().append(runfolder::kRunsHeader).push_back('\n');
  std::optional<std::size_t> first_nonfinite;
  for (std::size_t i = 0; i < merged.statistics.size(); ++i) {
    std::string& row = runs.buffer();
    runfolder::append_csv_integer(row, static_cast<long long>(i) + 1);
    row.push_back(',');
    if (!runfolder::append_csv_number(row, merged.statistics[i]) && !first_nonfinite) {
      first_nonfinite = i;
    }
    row.push_back('\n');
    runs.row_done();
  }
  if (first_nonfinite) {
    notes.warn(std::string(kRunsFile) +
               ": values that are not finite are left empty, the first at run " +
               std::to_string(*first_nonfinite + 1));
  }
  std::vector<std::unique_ptr<textio::StagedFile>> copies;
  for (const char* name : kObservedFitFiles) {
    copies.push_back(std::make_unique<textio::StagedFile>(dir, name));
    copy_into(*copies.back(), first_dir / name);
  }
  textio::StagedFile results_file(dir, kResultsFile);
  results_file.buffer() = merged.results;

  runtime::act_on_interrupt();
  runs.close();
  for (const auto& copy : copies) copy->close();
  results_file.close();
  runs.place();
  for (const auto& copy : copies) copy->place();
  results_file.place();

  JsonValues values;
  Json summary = merged_summary(request, tests, merged, values);
  values.warn(notes);
  Json warnings = Json::array();
  for (const std::string& warning : notes.warnings()) warnings.push_back(warning);
  summary["warnings"] = std::move(warnings);
  summary["files"] = runfolder::file_digests(dir, runfolder::data_file_names(true));
  textio::StagedFile json(dir, kSummaryFile);
  json.buffer() = summary.dump(2, ' ', false, Json::error_handler_t::replace);
  json.buffer().push_back('\n');
  // The plots when the first test has them: its report is written last.
  std::error_code error;
  const bool plots = request.plots && fs::exists(first_dir / runfolder::kReportFile, error);
  report::finish_pictures(dir, json.buffer(), plots);
  json.close();
  // summary.json comes last: once it is there, so is every other file.
  json.place();
  textio::sync_directory(dir);
}

void write_summary(std::ostream& out, const std::vector<TestFolder>& tests, const Merged& merged,
                   double alpha) {
  out << "merged " << tests.size() << " tests of D = " << textio::shortest_text(tests.front().D)
      << " (" << listed(tests) << "): " << merged.runs << " runs\n";
  // The lines of a test's end, for the test of all the runs.
  analysis::TestSummary total;
  total.runs = merged.runs;
  total.runs_done = merged.runs;
  total.null_probability = merged.null_probability;
  total.at_least = merged.at_least;
  total.p_value = merged.p_value;
  runfolder::write_test_lines(out, total, merged.limits, alpha);
}

}  // namespace merge
