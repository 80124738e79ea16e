// maxtrait merge, through the built program: replicate tests of the study
// of e2e/permutation-25 (different seeds and run counts) merged into one
// null distribution, checked against the runs of the tests and against a
// single test of the total; and the merges it refuses, writing nothing.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analysis/permutation_runs.h"
#include "batch/command_line.h"
#include "runfolder/digest.h"
#include "runfolder/names.h"
#include "batch/program_run.h"
#include "support/folder_files.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;
using ordered = nlohmann::ordered_json;

namespace {

using namespace batch_program;

/// The lines of a file that ends each with CR LF, without their line ends.
std::vector<std::string> crlf_lines(const std::string& text) {
  // Splits at each CR LF pair. A final CR LF adds no empty last line, while an empty line in the
  // middle is kept: "a\r\n\r\nb\r\n" gives "a", "" and "b". An empty text gives no lines.
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find("\r\n", start);
    // A last line without its CR LF is still taken, up to the end of the text. The step of 2 below
    // then puts start past the size, which ends the loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

/// A folder with the inputs of e2e/permutation-25, and three replicate
/// tests of its study, made once for every test here: t1 (seed -1, 25
/// runs), t2 (seed -2, 40 runs) and t3 (seed -3, 10 runs, without plots).
class Merge : public testing::Test {
 public:
  // GoogleTest calls this once for each suite that uses the fixture, so MergeRefusal, which
  // inherits it, gets a work folder and t1, t2 and t3 of its own. The tests share these folders
  // within a suite and must leave them as they are; a test that needs a changed folder makes an
  // edited_copy under another name.
  static void SetUpTestSuite() {
    work_ = std::make_unique<TempFolder>("merge");
    const fs::path source = fs::path(MAXTRAIT_CASES) / "permutation-25";
    for (const char* name : {"traits.txt", "abund.txt"}) fs::copy(source / name, *work_ / name);
    // The three differ in seed and number of runs, and t3 in its plots too, yet they can be
    // merged: those options are not among the ones that must agree. The run counts 25, 40 and 10
    // return as fixed numbers in the tests below (75 runs in all, first runs 1, 26 and 66).
    for (const auto& [out, extra] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"t1", {"--seed", "-1", "--runs", "25"}},
             {"t2", {"--seed", "-2", "--runs", "40"}},
             {"t3", {"--seed", "-3", "--runs", "10", "--no-plots"}}}) {
      std::vector<std::string> line = test_line(out);
      line.insert(line.end(), extra.begin(), extra.end());
      const Ran ran = run_program(work_->path(), line);
      // A failed assertion returns from the set-up at once, so the folders after the failing one
      // are not made and the tests that merge them fail too.
      ASSERT_EQ(ran.status, 0) << ran.err;
    }
  }
  static void TearDownTestSuite() { work_.reset(); }

  /// `maxtrait test` of the study into `out`, without --seed and --runs.
  static std::vector<std::string> test_line(const std::string& out) {
    // The input names are relative, so the command reads the files of the folder it is run in.
    // Callers rely on the layout: they append flags at the end, replace the first word, look up
    // "1e-6" by its text, and erase "--tolerance" together with the word after it.
    return {"test",      "--traits",    "traits.txt", "--trait-count", "3",     "--abundance",
            "abund.txt", "--test",      "3",          "--given",       "1,2",   "--quadrats",
            "4",         "--tolerance", "1e-6",       "--progress",    "never", "--out",
            out};
  }
  static Ran run(const std::vector<std::string>& arguments) {
    // Running inside the work folder lets the tests name folders as plain "t1", which is also how
    // the messages, the summary and the report then show them.
    return run_program(work_->path(), arguments);
  }
  static fs::path at(const std::string& name) { return work_->path() / name; }
  static json summary_of(const std::string& folder) {
    return json::parse(slurp(at(folder) / "summary.json"));
  }
  /// A copy of the folder `from` named `to`, its summary.json changed by
  /// `edit` (keys kept in their order).
  static void edited_copy(const std::string& from, const std::string& to,
                          const std::function<void(ordered&)>& edit) {
    // Removing the old copy first lets two cases use the same name, as the two that make "extra"
    // do; the recursive copy would fail on files that already exist. Removing a folder that is not
    // there does nothing.
    fs::remove_all(at(to));
    fs::copy(at(from), at(to), fs::copy_options::recursive);
    // Only summary.json is rewritten. The other files keep their bytes, so the checksums recorded
    // for them still hold unless the edit changes them, and runs.csv keeps the statistics of the
    // source even when the edit replaces those in the summary.
    ordered s = ordered::parse(slurp(at(to) / "summary.json"));
    // The edit runs when the other files are already copied but before the summary is written, so
    // it can change a file of the copy and record that file's new checksum in the same step.
    edit(s);
    std::ofstream(at(to) / "summary.json") << s.dump(2) << '\n';
  }

  static std::unique_ptr<TempFolder> work_;
};

// A static data member that is not inline needs this one definition outside the class. It stays
// null until SetUpTestSuite makes the folder.
std::unique_ptr<TempFolder> Merge::work_;

/// `s` as a test of the current summary.json schema gives it, the options of the
/// permutations the default ones when it has none, its runs at or above D
/// and its p-value counted from its statistics.
void as_current_schema(ordered& s) {
  s["schema"] = runfolder::kSummarySchema;
  // The permutation options are filled in only when absent, so a value the summary already has is
  // kept.
  if (!s["options"].contains("permute")) s["options"]["permute"] = "per-run";
  if (!s["options"].contains("strata")) s["options"]["strata"] = nullptr;
  // D and the statistics are compared as floats, the precision they were computed in. Narrowing
  // both sides keeps a run that ties with D a tie, whatever digits the JSON text gives.
  const auto D = static_cast<float>(s["D"].get<double>());
  std::int64_t at_least = 0;
  for (const ordered& statistic : s["test"]["statistics"]) {
    // A null statistic, one that was not finite, does not count as at or above D, but it still
    // counts as a run in the size used for the p-value below.
    if (!statistic.is_null() && static_cast<float>(statistic.get<double>()) >= D) ++at_least;
  }
  // The p-value is (b + 1) / (n + 1), the observed value counting as one more run. With 5 of 40
  // statistics at or above D it is 6 / 41, about 0.1463, and it is never 0.
  s["test"]["at_least"] = at_least;
  s["test"]["p_value"] =
      static_cast<double>(at_least + 1) / static_cast<double>(s["test"]["statistics"].size() + 1);
}

/// `s` as a test of schema 2 whose runs are `above` runs above D, then
/// `tied` runs at D, then the rest below it, its counts those of the runs.
void set_runs(ordered& s, int above, int tied) {
  const auto D = static_cast<float>(s["D"].get<double>());
  // The values made below are 2D, D and D/2, which lie above, at and below D only when D is
  // positive. A failed assertion returns with the summary unchanged.
  ASSERT_GT(D, 0.0F);
  const int runs = s["test"]["runs"].get<int>();
  ASSERT_LE(above + tied, runs);
  ordered statistics = ordered::array();
  // With 40 runs, above = 2 and tied = 3, the runs 0 and 1 get 2D, the runs 2 to 4 get D and the
  // runs 5 to 39 get D/2. Doubling and halving a float is exact here, so the ties are ties bit for
  // bit.
  for (int i = 0; i < runs; ++i) {
    const float value = i < above ? 2.0F * D : i < above + tied ? D : 0.5F * D;
    statistics.push_back(static_cast<double>(value));
  }
  s["test"]["statistics"] = std::move(statistics);
  s["test"]["exceeding"] = above;
  // The share is divided in double, rounded to float and widened again, in that order, because the
  // summary holds the single-precision value. 7 of 25 becomes the float nearest 0.28, which
  // differs from the double 0.28.
  s["test"]["null_probability"] =
      static_cast<double>(static_cast<float>(above / static_cast<double>(runs)));
  // Must come last: it counts at_least and the p-value from the statistics written above.
  as_current_schema(s);
}

/// The shortest text that reads back to `value`.
std::string shortest_text(float value) {
  char digits[32];
  // to_chars writes no terminating zero, so the string is built from the start of the buffer and
  // the returned end pointer. Without a format argument it gives the fewest digits that still read
  // back to the same float.
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

/// `value` in 4 significant digits, as the p-value is shown.
std::string four_digits(double value) {
  char digits[32];
  // The g conversion rounds to 4 significant digits and drops trailing zeros: 5 / 76 is shown as
  // 0.05263 and 0.25 stays 0.25.
  std::snprintf(digits, sizeof digits, "%.4g", value);
  return digits;
}

/// The statistic fields of a test's runs.csv, in its order.
std::vector<std::string> statistic_fields(const fs::path& runs_csv) {
  const auto rows = csv_rows(runs_csv);
  std::vector<std::string> fields;
  // Row 0 is the header. The fields stay text, so a comparison of two files also sees a number
  // written with other digits. A row without a second field throws from at() and fails the test.
  for (std::size_t r = 1; r < rows.size(); ++r) fields.push_back(rows[r].at(1));
  return fields;
}

TEST_F(Merge, ConcatenatesTheRunsAndMakesTheTestOfTheirTotal) {
  const Ran ran = run({"merge", "--out", "all", "t1", "t2", "t3"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.err.empty()) << ran.err;
  const fs::path all = at("all");

  // runs.csv: the runs of t1, t2 and t3 in that order, numbered on.
  std::vector<std::string> expected_fields;
  for (const char* folder : {"t1", "t2", "t3"}) {
    const std::vector<std::string> fields = statistic_fields(at(folder) / "runs.csv");
    expected_fields.insert(expected_fields.end(), fields.begin(), fields.end());
  }
  // 25 + 40 + 10 runs. The divisors 75 and 76 further down depend on this number, so the test
  // stops here when it is wrong.
  ASSERT_EQ(expected_fields.size(), 75U);
  std::string expected_runs = "run,statistic\n";
  for (std::size_t i = 0; i < expected_fields.size(); ++i) {
    expected_runs += std::to_string(i + 1) + "," + expected_fields[i] + "\n";
  }
  EXPECT_EQ(slurp(all / "runs.csv"), expected_runs);

  // The test of the 75 runs: its count recounted from the runs, the limits
  // those of a single test of 75 runs.
  const json first = summary_of("t1");
  const json merged = summary_of("all");
  const json& test = merged["test"];
  // The expected counts are made here from the text of the three runs.csv files, independently of
  // the counts in any summary. Above and at or above are kept apart: the first gives the null
  // probability, the second the p-value.
  const auto D = static_cast<float>(first["D"].get<double>());
  int above = 0;
  int at_least = 0;
  std::vector<double> statistics;
  for (const std::string& field : expected_fields) {
    statistics.push_back(std::stod(field));
    if (static_cast<float>(statistics.back()) > D) ++above;
    if (static_cast<float>(statistics.back()) >= D) ++at_least;
  }
  EXPECT_EQ(merged["schema"], runfolder::kSummarySchema);
  EXPECT_EQ(test["statistics"].get<std::vector<double>>(), statistics);
  // The type is checked apart from the value because get<double>() reads 7 and 7.0 alike, while
  // the summary has to hold a whole number.
  EXPECT_TRUE(test["exceeding"].is_number_integer()) << test["exceeding"];
  EXPECT_EQ(test["exceeding"].get<double>(), above);
  // Divided as double and then rounded to float, as in a single test; the summary then holds that
  // float widened to double, so the comparison can be exact.
  const float p = static_cast<float>(above / 75.0);
  EXPECT_EQ(test["null_probability"].get<double>(), static_cast<double>(p));
  EXPECT_EQ(test["at_least"], at_least);
  const double p_value = (at_least + 1) / 76.0;
  EXPECT_EQ(test["p_value"].get<double>(), p_value);
  EXPECT_EQ(test["runs"], 75);
  EXPECT_EQ(test["runs_done"], 75);
  EXPECT_EQ(test["stopped_early"], false);
  // No one seed draws all 75 runs, so the merged test has none. The seeds of the separate tests
  // are kept in the entries of "merged".
  EXPECT_TRUE(test["seed"].is_null());
  EXPECT_TRUE(test["interval"].is_null());
  std::vector<std::string> single = test_line("single");
  // Any other seed would do: the limits are expected to depend on the number of runs and not on
  // the runs drawn. The comparison with t1 below shows that they were not simply copied from the
  // first test, which has 25 runs.
  for (const char* word : {"--seed", "-7", "--runs", "75", "--no-plots"}) single.emplace_back(word);
  ASSERT_EQ(run(single).status, 0);
  EXPECT_EQ(test["limits"], summary_of("single")["test"]["limits"]);
  EXPECT_NE(test["limits"], first["test"]["limits"]);

  std::int64_t count = 0;
  std::int64_t capped = 0;
  double worst = 0.0;
  for (const char* folder : {"t1", "t2", "t3"}) {
    const json fits = summary_of(folder)["test"]["fits"];
    count += fits["count"].get<std::int64_t>();
    capped += fits["cap_reached"].get<std::int64_t>();
    // The counts of fits add up over the tests, but the worst error of the whole is the largest of
    // the three and not their sum.
    worst = std::max(worst, fits["worst_constraint_error"].get<double>());
  }
  EXPECT_EQ(test["fits"]["count"], count);
  // Each run fits every one of the 4 quadrats, so 75 runs give 300 fits. This also shows that the
  // sum taken from the summaries is not trivially zero.
  EXPECT_EQ(count, 75 * 4);
  EXPECT_EQ(test["fits"]["cap_reached"], capped);
  EXPECT_EQ(test["fits"]["worst_constraint_error"].get<double>(), worst);

  // Each first_run is the one before plus the runs of that test: 1, 1 + 25 = 26, 26 + 40 = 66.
  const json expected_merged = json::parse(R"([
    {"folder": "t1", "seed": -1, "runs": 25, "first_run": 1},
    {"folder": "t2", "seed": -2, "runs": 40, "first_run": 26},
    {"folder": "t3", "seed": -3, "runs": 10, "first_run": 66}])");
  ASSERT_EQ(merged["merged"].size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    // A copy, because keys are erased from it. The four counts are compared with the test's own
    // summary and taken out, so the comparison after the loop also fails on a key that is not
    // expected.
    json entry = merged["merged"][i];
    const json own = summary_of(entry["folder"].get<std::string>())["test"];
    EXPECT_TRUE(entry["exceeding"].is_number_integer()) << entry["exceeding"];
    for (const char* key : {"exceeding", "null_probability", "at_least", "p_value"}) {
      EXPECT_EQ(entry[key], own[key]) << key;
      entry.erase(key);
    }
    EXPECT_EQ(entry, expected_merged[i]);
  }

  // The rest of summary.json is the first test's, but for the merge's own
  // run and the options of how each test was carried out.
  EXPECT_EQ(merged["options"]["runs"], 75);
  EXPECT_TRUE(merged["options"]["seed"].is_null());
  EXPECT_EQ(merged["options"]["out"], "all");
  EXPECT_EQ(merged["command"],
            json::array({"maxtrait", "merge", "--out", "all", "t1", "t2", "t3"}));
  EXPECT_EQ(merged["threads"], 1);
  EXPECT_EQ(merged["warnings"], json::array());
  // The keys that may differ are erased from both summaries and everything left must be equal, so
  // a key added to the summary later is covered without a change here. Erasing a key that is
  // absent, as "merged" is in the first test, does nothing.
  json rest = merged;
  json own = first;
  for (json* s : {&rest, &own}) {
    for (const char* key : {"command", "options", "threads", "started", "elapsed_seconds", "test",
                            "merged", "files"}) {
      s->erase(key);
    }
  }
  EXPECT_EQ(rest, own);
  // Its keys in the first test's order, "merged" after "test".
  const ordered merged_ordered = ordered::parse(slurp(all / "summary.json"));
  const ordered first_ordered = ordered::parse(slurp(at("t1") / "summary.json"));
  std::vector<std::string> keys;
  for (const auto& item : merged_ordered.items()) keys.push_back(item.key());
  std::vector<std::string> first_keys;
  for (const auto& item : first_ordered.items()) {
    first_keys.push_back(item.key());
    if (item.key() == "test") first_keys.emplace_back("merged");
  }
  EXPECT_EQ(keys, first_keys);

  // results.txt: the single test's of 75 runs, but for its null probability.
  const std::vector<std::string> results = crlf_lines(slurp(all / "results.txt"));
  // The single test has the same data, options and number of runs but another seed. Its null
  // probability is therefore the one record allowed to differ, and the records of runs and
  // tolerance have to match.
  const std::vector<std::string> single_results = crlf_lines(slurp(at("single/results.txt")));
  ASSERT_EQ(results.size(), single_results.size());
  char null_record[40];
  std::snprintf(null_record, sizeof null_record, " Null probability =  %8.6f",
                static_cast<double>(p));
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (single_results[i].starts_with(" Null probability =")) {
      EXPECT_EQ(results[i], null_record);
    } else {
      EXPECT_EQ(results[i], single_results[i]) << "line " << i + 1;
    }
  }

  // The observed fit's files are the first test's; the plots and the report
  // are drawn, the report listing the merged tests.
  for (const char* name :
       {"multipliers.csv", "fitted.csv", "diagnostics.csv", "observed-predicted.txt"}) {
    // Compared as bytes: the merge makes no new observed fit, so these files have to be exact
    // copies from the first folder.
    EXPECT_EQ(slurp(all / name), slurp(at("t1") / name)) << name;
  }
  const std::string report = slurp(all / "report.html");
  EXPECT_NE(report.find("<h3>Merged tests (3)</h3>"), std::string::npos);
  EXPECT_NE(report.find("<tr><td><code>t2</code></td><td class=\"n\">-2</td><td class=\"n\">40"
                        "</td><td class=\"n\">26</td>"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(all / "null-distribution.svg"));
  for (const auto& entry : fs::directory_iterator(all)) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << "a temporary file is left";
  }

  // The report reads the merged summary.json again to the same bytes.
  const Ran redrawn = run({"report", "all"});
  EXPECT_EQ(redrawn.status, 0) << redrawn.err;
  EXPECT_EQ(slurp(all / "report.html"), report);

  const std::string b = std::to_string(at_least);
  // The whole output is compared. The limits are multiples of 1/75: 0.013333334 is 1/75 as a float
  // and 0.12 is 9/75.
  EXPECT_EQ(ran.out, "merged 3 tests of D = " + shortest_text(D) +
                         " (t1, t2 and t3): 75 runs\np-value = " + four_digits(p_value) + " = (" +
                         b + " + 1) / (75 + 1): " + b +
                         " of 75 runs at or above D\nnull probability = " + shortest_text(p) +
                         " from 75 runs: the share strictly above D, as the dialogue gives it\n"
                         "95 % limits for 75 runs: 0.013333334 to 0.12, how far an estimated p "
                         "may stray around a true p of 0.05 (not a confidence interval for this "
                         "p)\nwarnings: 0\noutputs in all\n");
}

TEST_F(Merge, ThePValueCountsTheRunsTiedWithD) {
  // Each test keeps its count of runs above D, so that the first one's
  // results.txt is still its own, and gains runs tied with D.
  struct Tied {
    std::string from, to;
    int tied;
    int above = 0;
  };
  std::vector<Tied> tests{{"t1", "tied-1", 2}, {"t2", "tied-2", 3}};
  for (Tied& t : tests) {
    edited_copy(t.from, t.to, [&t](ordered& s) {
      // The count above D is read before set_runs replaces the statistics, and is kept in t,
      // captured by reference, for the checks after the merge.
      t.above = static_cast<int>(s["test"]["exceeding"].get<double>());
      set_runs(s, t.above, t.tied);
    });
  }
  const Ran ran = run({"merge", "--out", "tied", "tied-1", "tied-2"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const json merged = summary_of("tied");
  const json& test = merged["test"];
  const int above = tests[0].above + tests[1].above;
  // The 2 and 3 tied runs raise this count and the p-value, while the count strictly above D and
  // the null probability leave them out.
  const int at_least = above + 5;
  const double p_value = (at_least + 1) / (25.0 + 40.0 + 1.0);
  EXPECT_EQ(test["exceeding"].get<double>(), above);
  EXPECT_EQ(test["at_least"], at_least);
  EXPECT_EQ(test["p_value"].get<double>(), p_value);
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const json& entry = merged["merged"][i];
    const int runs = entry["runs"].get<int>();
    EXPECT_EQ(entry["at_least"], tests[i].above + tests[i].tied);
    // For t2, which has 7 runs above D, the 3 tied ones make 10, and the p-value of its entry is
    // (10 + 1) / (40 + 1), about 0.2683.
    EXPECT_EQ(entry["p_value"].get<double>(),
              (tests[i].above + tests[i].tied + 1) / static_cast<double>(runs + 1));
  }
  const std::string b = std::to_string(at_least);
  // The search text begins with a line end and runs into the next line, so it matches only the
  // complete p-value line.
  EXPECT_NE(ran.out.find("\np-value = " + four_digits(p_value) + " = (" + b +
                         " + 1) / (65 + 1): " + b + " of 65 runs at or above D\nnull probability"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(slurp(at("tied/report.html"))
                .find("<dt>p-value</dt><dd><strong>" + four_digits(p_value) + "</strong>"),
            std::string::npos);
}

/// The names and bytes of the files of a folder (none when it is missing;
/// a file's bytes under the name "" when it is no folder).
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::is_directory(dir)) {
    // A plain file gets the empty name, which no file in a folder can have, so an output path that
    // is a file can be compared in the same way as a folder.
    if (fs::exists(dir)) files[""] = slurp(dir);
    return files;
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = slurp(entry.path());
  }
  return files;
}

/// A merge refused before anything is written.
struct RefusalCase {
  // Also the last part of the GoogleTest name, so it must be unique and hold only letters, digits
  // and underscores.
  std::string name;
  std::function<void()> prepare;     ///< makes the folders of the case
  std::vector<std::string> folders;  ///< merged, in this order
  std::string line;                  ///< the refusal, after "maxtrait: "
  std::string out{};                 ///< empty: a folder of the case's own name
};

// GoogleTest finds this by the type of its argument, which is why it stands in the namespace of
// RefusalCase. Failures then show the name of the case instead of the bytes of the object.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class MergeRefusal : public Merge, public testing::WithParamInterface<RefusalCase> {};

TEST_P(MergeRefusal, SaysWhyWritingNothing) {
  const RefusalCase& c = GetParam();
  // Calling an empty std::function throws, so the cases that use the folders as they are give
  // nullptr and are skipped here. An assertion that fails inside prepare leaves only the lambda,
  // and the test goes on.
  if (c.prepare) c.prepare();
  const std::string out = c.out.empty() ? "refused-" + c.name : c.out;
  // Taken after prepare, which in some cases makes the output path itself, and before the run. A
  // missing path and an empty folder both give an empty map, so whether the path exists is
  // recorded separately.
  const auto before = contents(at(out));
  const bool existed = fs::exists(at(out));
  std::vector<std::string> line{"merge", "--out", out};
  line.insert(line.end(), c.folders.begin(), c.folders.end());
  const Ran ran = run(line);
  // Status 2 with the reason and the usage line on standard error, compared in full, so another
  // refusal that happens to come first fails the case.
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.err, "maxtrait: " + c.line + "\n" + batch::usage_line() + "\n");
  EXPECT_TRUE(ran.out.empty()) << ran.out;
  EXPECT_EQ(fs::exists(at(out)), existed);
  EXPECT_EQ(contents(at(out)), before);
}

/// A test of the study with `extra` flags, run in `dir` of the work folder.
void replicate(const std::string& out, std::vector<std::string> extra,
               const std::string& dir = ".") {
  std::vector<std::string> line = Merge::test_line(out);
  line.insert(line.end(), extra.begin(), extra.end());
  // The relative input names are looked up in dir, so the same command line can read other files
  // of the same name. An output such as "../changed" then lands back in the work folder.
  const Ran ran = run_program(Merge::at(dir), line);
  ASSERT_EQ(ran.status, 0) << ran.err;
}

// The cases share one work folder, so the names they make must not collide with one another or
// with t1, t2 and t3. In several cases a folder that agrees stands between the first and the
// differing one, which shows that the later folders are compared with the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeRefusal,
    testing::Values(
        RefusalCase{"option_differs",
                    [] {
                      // The search for "1e-6" has no check for a miss and needs test_line to hold
                      // exactly that word. The message gives the tolerances as floats widened to
                      // double, so 1e-6 is shown as 9.999999974752427e-07.
                      std::vector<std::string> line = Merge::test_line("tol");
                      *std::find(line.begin(), line.end(), "1e-6") = "1e-5";
                      for (const char* word : {"--seed", "-4", "--runs", "10"}) {
                        line.emplace_back(word);
                      }
                      ASSERT_EQ(Merge::run(line).status, 0);
                    },
                    {"t1", "t2", "tol"},
                    "t1 and tol differ in option tolerance: 9.999999974752427e-07 against "
                    "9.999999747378752e-06; only tests made with the same options can be merged"},
        RefusalCase{"option_only_in_one",
                    [] {
                      Merge::edited_copy("t2", "extra",
                                         [](ordered& s) { s["options"]["extra"] = true; });
                    },
                    {"t1", "extra"},
                    "t1 and extra differ in option extra: absent against true; only tests made "
                    "with the same options can be merged"},
        RefusalCase{"option_only_in_the_first",
                    [] {
                      // The same copy as in the case before, now given first: an option must be
                      // noticed as missing whichever of the two folders lacks it.
                      Merge::edited_copy("t2", "extra",
                                         [](ordered& s) { s["options"]["extra"] = true; });
                    },
                    {"extra", "t1"},
                    "extra and t1 differ in option extra: true against absent; only tests made "
                    "with the same options can be merged"},
        RefusalCase{"input_checksum_differs",
                    [] {
                      // The same data under the same name, with a blank line more.
                      fs::create_directory(Merge::at("elsewhere"));
                      fs::copy(Merge::at("traits.txt"), Merge::at("elsewhere/traits.txt"));
                      // The stream is a temporary that closes at the end of the statement, so the
                      // file is complete when the test reads it. One more line end leaves the data
                      // alone but changes the checksum, which is what is compared.
                      std::ofstream(Merge::at("elsewhere/abund.txt"))
                          << slurp(Merge::at("abund.txt")) << "\n";
                      replicate("../changed", {"--seed", "-5", "--runs", "10"}, "elsewhere");
                    },
                    {"t1", "changed"},
                    "t1 and changed differ in their inputs: the abundance file's SHA-256 differs; "
                    "only tests of the same input files can be merged"},
        RefusalCase{"D_one_ulp_apart",
                    [] {
                      Merge::edited_copy("t2", "ulp", [](ordered& s) {
                        // The next float above D, the smallest difference two observed fits can
                        // show. Widening to double keeps it exact, and the shortest texts,
                        // 0.007253852 and 0.0072538527, still tell the two apart.
                        const auto D = static_cast<float>(s["D"].get<double>());
                        s["D"] = static_cast<double>(std::nextafter(D, 1.0F));
                      });
                    },
                    {"t1", "t2", "ulp"},
                    "t1 and ulp differ in D: 0.007253852 against 0.0072538527; "
                    "only tests of the same observed fit can be merged"},
        RefusalCase{"seed_repeated",
                    [] {
                      // The clash is between the second and the fourth folder, so it is found only
                      // when each seed is compared with all the others and not just with the first
                      // test's.
                      replicate("again", {"--seed", "-1", "--runs", "10"});
                    },
                    {"t2", "t1", "t3", "again"},
                    "t1 and again both have seed -1; tests to be merged need different seeds"},
        RefusalCase{"seed_repeated_by_its_positive",
                    [] {
                      replicate("positive", {"--seed", "1", "--runs", "10"});
                    },
                    {"t1", "positive"},
                    "t1 and positive have seeds -1 and 1, which draw the same stream; tests to "
                    "be merged need different seeds"},
        RefusalCase{"stopped_early",
                    [] {
                      // The 27 in the expected line comes from this seed and the stopping rule
                      // together. ATestDecidedAtItsLastRunIsNotStoppedEarly uses the same seed and
                      // number, so the two must be changed together.
                      replicate("early", {"--seed", "-6", "--runs", "500", "--stop-early"});
                    },
                    {"t1", "early"},
                    "early: its test stopped early, after 27 of 500 runs; only tests that made all "
                    "their runs can be merged"},
        RefusalCase{"a_fit",
                    [] {
                      std::vector<std::string> line = Merge::test_line("fitted");
                      line[0] = "fit";
                      ASSERT_EQ(Merge::run(line).status, 0);
                    },
                    {"t1", "fitted"},
                    "fitted holds a fit, not a permutation test"},
        RefusalCase{"no_summary",
                    [] { fs::create_directory(Merge::at("empty")); },
                    {"t1", "empty"},
                    "empty holds no summary.json: it is not the output folder of a finished test"},
        RefusalCase{"not_json",
                    [] {
                      Merge::edited_copy("t2", "broken", [](ordered&) {});
                      // Opening the file empties it, and the new text is 13 bytes of unfinished
                      // JSON. The parser counts from 1 and fails at the end of the input, which is
                      // byte 14.
                      std::ofstream(Merge::at("broken/summary.json")) << "{\"schema\": 1,";
                    },
                    {"t1", "broken"},
                    "broken/summary.json is not JSON (at byte 14)"},
        RefusalCase{"no_folder", nullptr, {"t1", "nowhere"}, "nowhere is not a folder"},
        RefusalCase{"a_merge",
                    [] {
                      // This merge must succeed; its folder is then refused as an input because
                      // only the folders of single tests can be merged.
                      ASSERT_EQ(Merge::run({"merge", "--out", "m12", "t1", "t2"}).status, 0);
                    },
                    {"m12", "t3"},
                    "m12 holds a merge of tests; merge the folders of the tests it was made from "
                    "instead"},
        RefusalCase{"no_checksum",
                    [] {
                      Merge::edited_copy("t2", "nosha",
                                         [](ordered& s) { s["inputs"][0]["sha256"] = nullptr; });
                    },
                    {"t1", "nosha"},
                    "nosha has no SHA-256 of its traits file, so its inputs cannot be verified"},
        RefusalCase{"exceeding_miscounted",
                    [] {
                      Merge::edited_copy("t2", "miscount", [](ordered& s) {
                        // t2 has 7 statistics above D, so the summary now claims 8 and contradicts
                        // its own list.
                        s["test"]["exceeding"] = s["test"]["exceeding"].get<std::int64_t>() + 1;
                      });
                    },
                    {"t1", "miscount"},
                    "miscount/summary.json is not a test's summary: its test.exceeding (8) is not "
                    "the number of its statistics above D (7)"},
        RefusalCase{"at_least_miscounted",
                    [] {
                      Merge::edited_copy("t2", "miscount-b", [](ordered& s) {
                        set_runs(s, 2, 3);
                        // Set after set_runs, which would count it again: 2 runs above and 3 tied
                        // give 5, and the summary says 4. The folder is given first here, so the
                        // check has to cover the first test as well.
                        s["test"]["at_least"] = 4;
                      });
                    },
                    {"miscount-b", "t1"},
                    "miscount-b/summary.json is not a test's summary: its test.at_least (4) is not "
                    "the number of its statistics at or above D (5)"},
        RefusalCase{"schema_1",
                    [] {
                      Merge::edited_copy("t2", "old", [](ordered& s) {
                        s["schema"] = 1;
                        s["test"].erase("at_least");
                        s["test"].erase("p_value");
                      });
                    },
                    {"old", "t1"},
                    "old holds a test of an earlier maxtrait (summary.json schema 1), which "
                    "recorded neither the p-value nor the files of the folder; make the test again "
                    "to merge it"},
        RefusalCase{"schema_3",
                    [] { Merge::edited_copy("t2", "old-3", [](ordered& s) { s["schema"] = 3; }); },
                    {"t1", "old-3"},
                    "old-3 holds a test of an earlier maxtrait (summary.json schema 3); make the "
                    "test again to merge it"},
        RefusalCase{"permutations_differ",
                    [] {
                      Merge::edited_copy("t1", "per-run", as_current_schema);
                      Merge::edited_copy("t2", "per-quadrat", [](ordered& s) {
                        // Called before the option is set, and on both copies, so that the two
                        // summaries differ in this option and not in their schema.
                        as_current_schema(s);
                        s["options"]["permute"] = "per-quadrat";
                      });
                    },
                    {"per-run", "per-quadrat"},
                    "per-run and per-quadrat differ in option permute: \"per-run\" against "
                    "\"per-quadrat\"; only tests made with the same options can be merged"},
        RefusalCase{"strata_checksum_differs",
                    [] {
                      for (const auto& [from, to, digest] :
                           {std::tuple{"t1", "strata-a", 'a'}, std::tuple{"t2", "strata-b", 'b'}}) {
                        // The digest character is captured by value, and 64 copies of it have the
                        // length of a SHA-256 in hexadecimal. No groups.csv is made: the refusal
                        // comes from the checksums the two summaries record.
                        Merge::edited_copy(from, to, [digest](ordered& s) {
                          as_current_schema(s);
                          s["options"]["strata"] = "groups.csv";
                          s["inputs"].push_back({{"role", "strata"},
                                                 {"path", "groups.csv"},
                                                 {"format", "csv"},
                                                 {"sha256", std::string(64, digest)}});
                        });
                      }
                    },
                    {"strata-a", "strata-b"},
                    "strata-a and strata-b differ in their inputs: the strata file's SHA-256 "
                    "differs; only tests of the same input files can be merged"},
        RefusalCase{"results_without_the_test_records",
                    [] {
                      // Its summary describes the file as it is now.
                      Merge::edited_copy("t1", "cut", [](ordered& s) {
                        const fs::path results = Merge::at("cut/results.txt");
                        const std::string text = slurp(results);
                        // Cuts the file from its last " Tolerance" record on. Binary mode keeps
                        // the CR LF line ends of the rest, and the temporary stream closes here,
                        // before the checksum is taken.
                        std::ofstream(results, std::ios::binary)
                            << text.substr(0, text.rfind(" Tolerance"));
                        std::string why;
                        // With the new checksum recorded, the file passes as the one the summary
                        // describes, and the merge gets as far as finding that the last record is
                        // missing. Without this step the case would end in the checksum refusal.
                        for (ordered& file : s["files"]) {
                          if (file["name"] == "results.txt") {
                            file["sha256"] = *runfolder::sha256_of(results.string(), why);
                          }
                        }
                      });
                    },
                    {"cut", "t2"},
                    "cut/results.txt does not end with its test's records (null probability, runs "
                    "and tolerance)"},
        RefusalCase{"copied_file_changed",
                    [] {
                      Merge::edited_copy("t1", "edited", [](ordered&) {});
                      // The summary is left alone and one row is added to the file, so its
                      // recorded checksum no longer fits. The folder is given first because the
                      // files of the observed fit are taken from the first test.
                      std::ofstream(Merge::at("edited/multipliers.csv"), std::ios::app)
                          << "5,5,1,0.5\n";
                    },
                    {"edited", "t2"},
                    "multipliers.csv in edited is not the file its summary.json describes: its "
                    "SHA-256 differs (the file was changed or replaced)"},
        RefusalCase{
            "copied_file_unrecorded",
            [] { Merge::edited_copy("t1", "unrecorded", [](ordered& s) { s.erase("files"); }); },
            {"unrecorded", "t2"},
            "multipliers.csv in unrecorded is not the file its summary.json describes: "
            "the summary records no SHA-256 of its files"},
        RefusalCase{"later_file_changed",
                    [] {
                      Merge::edited_copy("t2", "edited-runs", [](ordered&) {});
                      // The folder comes second, so its runs.csv is verified although the files of
                      // the observed fit are copied from the first folder only.
                      std::ofstream(Merge::at("edited-runs/runs.csv"), std::ios::app) << "41,0\n";
                    },
                    {"t1", "edited-runs"},
                    "runs.csv in edited-runs is not the file its summary.json describes: its "
                    "SHA-256 differs (the file was changed or replaced)"},
        RefusalCase{
            "seed_not_a_seed",
            [] { Merge::edited_copy("t2", "seed-0", [](ordered& s) { s["test"]["seed"] = 0; }); },
            {"t1", "seed-0"},
            "seed-0/summary.json is not a test's summary: its test.seed (0) is not a seed"},
        RefusalCase{"fits_above_the_runs",
                    [] {
                      Merge::edited_copy("t2", "fits", [](ordered& s) {
                        // The bound is 40 runs times 4 quadrats, 160. The value is 2 to the power
                        // 62; two of these already add up to one more than a signed 64-bit integer
                        // holds, so a count has to be checked before it is added.
                        s["test"]["fits"]["count"] = std::int64_t{1} << 62;
                      });
                    },
                    {"t1", "fits"},
                    "fits/summary.json is not a test's summary: its test.fits.count "
                    "(4611686018427387904) is not a count from 0 to 160, a fit for each quadrat "
                    "of each run"},
        RefusalCase{"cap_above_count",
                    [] {
                      Merge::edited_copy("t2", "capped", [](ordered& s) {
                        // One more than the 160 fits of t2, so 161: the fits that reached the cap
                        // are a part of all the fits and cannot outnumber them.
                        s["test"]["fits"]["cap_reached"] =
                            s["test"]["fits"]["count"].get<int>() + 1;
                      });
                    },
                    {"t1", "capped"},
                    "capped/summary.json is not a test's summary: its test.fits.cap_reached (161) "
                    "is not a count from 0 to its test.fits.count (160)"},
        RefusalCase{"commit_differs",
                    [] {
                      // Both copies get a made-up commit, so the expected line does not depend on
                      // the build that runs the test.
                      for (const auto& [from, to, commit] :
                           {std::tuple{"t1", "commit-a", "aaaaaaaaaaaa"},
                            std::tuple{"t2", "commit-b", "bbbbbbbbbbbb"}}) {
                        Merge::edited_copy(from, to,
                                           [commit](ordered& s) { s["commit"] = commit; });
                      }
                    },
                    {"commit-a", "commit-b"},
                    "commit-a and commit-b differ in the commit of maxtrait that made them: "
                    "aaaaaaaaaaaa against bbbbbbbbbbbb; only tests of the same program can be "
                    "merged"},
        RefusalCase{"first_without_its_fit",
                    [] {
                      Merge::edited_copy("t1", "partial", [](ordered&) {});
                      // The summary still lists the file, but it is gone. As the first folder,
                      // this one has to supply it for the merge.
                      fs::remove(Merge::at("partial/fitted.csv"));
                    },
                    {"partial", "t2"},
                    "partial has no fitted.csv: it is not a complete test folder"},
        RefusalCase{"same_folder_twice",
                    nullptr,
                    {"t1", "t2", "./t1"},
                    "t1 and ./t1 are the same folder; each test is merged once"},
        RefusalCase{"out_is_an_input",
                    nullptr,
                    {"t1", "t2"},
                    "--out t2 is one of the folders to merge",
                    "t2"},
        RefusalCase{"out_holds_outputs",
                    [] {
                      fs::create_directory(Merge::at("held"));
                      // A single known output is enough for the refusal. The comparison of
                      // contents in the test then shows that this file was not touched.
                      std::ofstream(Merge::at("held/runs.csv")) << "run,statistic\n";
                    },
                    {"t1", "t2"},
                    "--out held already holds runs.csv; add --overwrite to replace the outputs "
                    "there",
                    "held"},
        RefusalCase{"out_is_a_file",
                    [] { std::ofstream(Merge::at("plain")) << "x\n"; },
                    {"t1", "t2"},
                    "--out plain is not a folder",
                    "plain"}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

TEST_F(Merge, KeepsAStatisticThatWasNotFiniteAsNullAndWarns) {
  // A run below D whose statistic the test could only write as null, in a
  // test that gave a warning.
  std::size_t below = 0;
  // The index found in here is needed after the merge, so it is captured by reference. The loop
  // stops at the first statistic that is not above D: making that one null keeps test.exceeding
  // right, where a run above D would lead to the refusal for a miscount.
  edited_copy("t2", "nan", [&](ordered& s) {
    const double D = s["D"].get<double>();
    while (s["test"]["statistics"][below].get<double>() > D) ++below;
    s["test"]["statistics"][below] = nullptr;
    s["warnings"] = ordered::array({"summary.json: 1 value is not finite"});
  });
  const Ran ran = run({"merge", "--out", "with-nan", "--quiet", "t1", "nan"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  // Runs are numbered from 1 and those of t1 come first: index 0 of the second test is run 26 of
  // the merge, and index 25 in its statistics.
  const std::size_t run_number = 25 + below + 1;
  const std::vector<std::string> warnings{
      "the test in nan gave 1 warning, which its summary.json keeps",
      "runs.csv: values that are not finite are left empty, the first at run " +
          std::to_string(run_number),
      "summary.json: 1 value is not finite and written as null: test.statistics[" +
          std::to_string(run_number - 1) + "]"};
  std::string expected_err;
  for (const std::string& w : warnings) expected_err += "maxtrait: warning: " + w + "\n";
  // The whole of standard error is compared, so the order of the warnings counts too. --quiet does
  // not hold them back.
  EXPECT_EQ(ran.err, expected_err);
  const json merged = summary_of("with-nan");
  EXPECT_EQ(merged["warnings"], json(warnings));
  EXPECT_TRUE(merged["test"]["statistics"][run_number - 1].is_null());
  EXPECT_EQ(merged["test"]["exceeding"], summary_of("t1")["test"]["exceeding"].get<double>() +
                                             summary_of("t2")["test"]["exceeding"].get<double>());
  // Row 0 is the header, so the row index is the run number. The runs.csv of the edited copy still
  // has a number for this run; the empty field shows that the merge writes the statistics of
  // summary.json.
  EXPECT_EQ(csv_rows(at("with-nan/runs.csv"))[run_number],
            (std::vector<std::string>{std::to_string(run_number), ""}));
}

// With seed -6 the early stop decides at run 27 (the stopped_early refusal
// above); a test of 27 runs that it decides at its last run made all its
// runs: not stopped early in summary.json or on standard output, and merged
// with another test of the rule (2 runs, which no look can decide).
TEST_F(Merge, ATestDecidedAtItsLastRunIsNotStoppedEarly) {
  std::vector<std::string> line = test_line("decided");
  for (const char* word : {"--seed", "-6", "--runs", "27", "--stop-early"}) {
    line.emplace_back(word);
  }
  const Ran ran = run(line);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find(" of 27 runs at or above D\n"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find("stopped early"), std::string::npos) << ran.out;
  const json test = summary_of("decided")["test"];
  EXPECT_EQ(test["stopped_early"], false);
  EXPECT_EQ(test["runs_done"], 27);
  // Puts the recorded interval through the rule itself, to show that the rule did decide at run
  // 27. Without this the test would also pass for a run that was never decided.
  const numeric::ProportionInterval interval{test["interval"][0].get<double>(),
                                             test["interval"][1].get<double>()};
  EXPECT_TRUE(analysis::early_stop_decides(interval, 0.05)) << test["interval"];

  replicate("undecided", {"--seed", "-8", "--runs", "2", "--stop-early"});
  const Ran merged = run({"merge", "--out", "decided-merged", "--quiet", "decided", "undecided"});
  ASSERT_EQ(merged.status, 0) << merged.err;
  // 27 + 2 runs.
  EXPECT_EQ(summary_of("decided-merged")["test"]["runs"], 29);
}

TEST_F(Merge, TestsOfTheExactSolverKeepItsToleranceInResultsTxt) {
  // The exact solver has no --tolerance: summary.json gives none, and
  // results.txt records its fixed 1e-12.
  for (const auto& [out, seed] : {std::pair{"e1", "-11"}, std::pair{"e2", "-12"}}) {
    std::vector<std::string> line = test_line(out);
    const auto tolerance = std::find(line.begin(), line.end(), "--tolerance");
    // Removes the flag and the word after it. Leaving the value behind would make it a stray
    // argument.
    line.erase(tolerance, tolerance + 2);
    for (const char* word : {"--solver", "exact", "--seed", seed, "--runs", "5"}) {
      line.emplace_back(word);
    }
    const Ran ran = run(line);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(summary_of(out)["options"]["tolerance"].is_null());
  }
  const Ran ran = run({"merge", "--out", "exact-merged", "--quiet", "e1", "e2"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(summary_of("exact-merged")["options"]["tolerance"].is_null());
  // Searches from the end, so the last tolerance record is the one returned. A file without one
  // gives "none", which fails the comparison with a readable text instead of reading past the end.
  const auto tolerance_record = [](const std::string& folder) {
    const std::vector<std::string> lines = crlf_lines(slurp(at(folder) / "results.txt"));
    const auto found = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
      return line.starts_with(" Tolerance");
    });
    return found == lines.rend() ? std::string("none") : *found;
  };
  // The record has its digits after the leading zero, so 0.1000E-11 is 1e-12.
  EXPECT_EQ(tolerance_record("e1"), " Tolerance  0.1000E-11");
  EXPECT_EQ(tolerance_record("exact-merged"), " Tolerance  0.1000E-11");
}

TEST_F(Merge, AFolderThatCannotBeMadeIsRefusedNamingItsPath) {
  std::ofstream(at("file")) << "x\n";
  // The target is relative and does not exist, so the link itself is there while following it
  // finds nothing.
  fs::create_symlink("nowhere/merged", at("dangling"));
  const std::pair<const char*, const char*> cases[] = {
      {"file/inside", "maxtrait: --out file/inside: Not a directory\n"},
      {"dangling", "maxtrait: --out dangling: a symbolic link to nothing\n"},
  };
  for (const auto& [out, line] : cases) {
    const Ran ran = run({"merge", "--out", out, "t1", "t2"});
    EXPECT_EQ(ran.status, 2) << out;
    // This is all of standard error: here no usage line follows, unlike the refusals of
    // MergeRefusal, though the status is 2 as well.
    EXPECT_EQ(ran.err, line);
    EXPECT_TRUE(ran.out.empty());
  }
}

TEST_F(Merge, DrawsThePlotsWhenTheFirstTestHasThem) {
  const std::set<std::string> pictures{"null-distribution.svg", "observed-predicted.svg",
                                       "multipliers.svg", "fit-quality.svg", "report.html"};
  // Gives only the names that are in the set above, so the data files of the folder do not matter
  // and an empty result means that neither a plot nor the report is there.
  const auto pictures_in = [&](const std::string& folder) {
    std::set<std::string> found;
    for (const std::string& name : names_in(at(folder))) {
      if (pictures.contains(name)) found.insert(name);
    }
    return found;
  };
  // Merged with t2 first, so that the later merge into the same folder, with t1 first, has a
  // different order of runs and can be told from this one.
  ASSERT_EQ(run({"merge", "--out", "drawn", "--quiet", "t2", "t1"}).status, 0);
  EXPECT_EQ(pictures_in("drawn"), pictures);
  // t3 was made with --no-plots.
  const Ran undrawn = run({"merge", "--out", "undrawn", "t3", "t1"});
  ASSERT_EQ(undrawn.status, 0) << undrawn.err;
  // t1 has plots, but t3 is given first and decides. The first statistic, compared below, shows
  // that the order of the folders was kept.
  EXPECT_TRUE(pictures_in("undrawn").empty());
  EXPECT_EQ(statistic_fields(at("undrawn/runs.csv"))[0], statistic_fields(at("t3/runs.csv"))[0]);

  // --no-plots, over an earlier merge, takes its pictures away; --quiet
  // leaves standard output empty.
  const Ran again =
      run({"merge", "--out", "drawn", "--overwrite", "--no-plots", "--quiet", "t1", "t2"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(again.out.empty());
  EXPECT_TRUE(pictures_in("drawn").empty());
  std::vector<std::string> expected = statistic_fields(at("t1/runs.csv"));
  const std::vector<std::string> second = statistic_fields(at("t2/runs.csv"));
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(statistic_fields(at("drawn/runs.csv")), expected);
  // The first entry was t2 in the earlier merge, so the summary was replaced together with the
  // runs.
  EXPECT_EQ(summary_of("drawn")["merged"][0]["folder"], "t1");
}

}  // namespace
