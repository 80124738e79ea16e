// The one reader of an output folder: a folder the program wrote read back
// into the values of its summary.json and tables, and a damaged folder
// refused through the same error, which report and merge each tell in
// their words.
#include "runfolder/reader.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch/program_run.h"
#include "support/folder_files.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

/// A number of summary.json: NaN for null.
double value_of(const Json& value) {
  return value.is_null() ? std::nan("") : value.get<double>();
}

/// Runs a test of 9 runs (given trait 1, tested 2) of a case of 4 quadrats
/// into `work`/`out`; its status.
int run_test(const TempFolder& work, const std::string& out) {
  const fs::path data = fs::path(MAXTRAIT_CASES) / "permutation-25";
  fs::copy_file(data / "traits.txt", work / "traits.txt", fs::copy_options::skip_existing);
  fs::copy_file(data / "abund.txt", work / "abund.txt", fs::copy_options::skip_existing);
  const batch_program::Ran ran = batch_program::run_program(
      work.path(), {"test", "--traits", "traits.txt", "--trait-count", "3", "--abundance",
                    "abund.txt", "--test", "2", "--given", "1", "--runs", "9", "--seed",
                    out == "test" ? "-5" : "-6", "--progress", "never", "--quiet", "--out", out});
  EXPECT_EQ(ran.err, "");
  return ran.status;
}

TEST(RunFolderReader, ReadsBackTheValuesOfAFolderTheProgramWrote) {
  const TempFolder work("reader-run");
  ASSERT_EQ(run_test(work, "test"), 0);
  const fs::path dir = work / "test";
  const Json summary = Json::parse(slurp(dir / "summary.json"));

  const runfolder::RunRecord r = runfolder::read(dir);
  EXPECT_EQ(r.schema, summary["schema"].get<std::int64_t>());
  EXPECT_EQ(r.S, summary["S"].get<std::int64_t>());
  EXPECT_EQ(r.Q, summary["Q"].get<std::int64_t>());
  ASSERT_GT(r.Q, 1);
  EXPECT_EQ(r.D, summary["D"].get<double>());
  EXPECT_EQ(r.r2, summary["r2"].get<double>());
  ASSERT_EQ(r.model.size(), 2U);
  EXPECT_EQ(r.model[0].column, 1);
  EXPECT_FALSE(r.model[0].tested);
  EXPECT_EQ(r.model[1].column, 2);
  EXPECT_TRUE(r.model[1].tested);

  ASSERT_TRUE(r.test.has_value());
  const Json& test = summary["test"];
  EXPECT_EQ(r.test->runs, 9);
  EXPECT_EQ(r.test->runs_done, 9);
  ASSERT_EQ(r.test->statistics.size(), 9U);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(r.test->statistics[i], value_of(test["statistics"][i])) << i;
  }
  EXPECT_EQ(r.test->at_least, test["at_least"].get<std::int64_t>());
  EXPECT_EQ(r.test->p_value, test["p_value"].get<double>());
  EXPECT_EQ(r.test->null_probability, test["null_probability"].get<double>());

  // The tables agree with the summary's quadrats, in order.
  const Json& quadrats = summary["quadrats"];
  const auto Q = static_cast<std::size_t>(r.Q);
  ASSERT_EQ(quadrats.size(), Q);
  ASSERT_EQ(r.fits.size(), Q);
  ASSERT_EQ(r.multipliers.positions.size(), Q);
  ASSERT_EQ(r.multipliers.by_trait.size(), 2U);
  EXPECT_TRUE(r.multipliers.per_sd);
  for (std::size_t q = 0; q < Q; ++q) {
    const Json& quadrat = quadrats[q];
    EXPECT_EQ(r.fits[q].position, quadrat["position"].get<std::int64_t>());
    EXPECT_EQ(r.multipliers.positions[q], quadrat["position"].get<std::int64_t>());
    EXPECT_EQ(r.fits[q].full_passes, quadrat["full"]["passes"].get<std::int64_t>());
    EXPECT_EQ(r.fits[q].full_error, value_of(quadrat["full"]["constraint_error"]));
    EXPECT_TRUE(r.fits[q].reference);
    EXPECT_EQ(r.fits[q].reference_passes, quadrat["reference"]["passes"].get<std::int64_t>());
    EXPECT_EQ(r.fits[q].full_status.has_value() ? maxent::status_name(*r.fits[q].full_status) : "",
              quadrat["full"]["status"].get<std::string>());
    EXPECT_EQ(r.multipliers.lambda0[q], value_of(quadrat["multipliers"][0]));
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(r.multipliers.by_trait[k][q], value_of(quadrat["multipliers"][k + 1])) << q;
    }
  }
  EXPECT_EQ(r.observed.size(), static_cast<std::size_t>(r.S * r.Q));
  EXPECT_EQ(r.predicted.size(), r.observed.size());
}

/// `dir`/summary.json with `change` made to its JSON.
template <class Change>
void edit_summary(const fs::path& dir, Change change) {
  Json summary = Json::parse(slurp(dir / "summary.json"));
  change(summary);
  std::ofstream(dir / "summary.json", std::ios::binary) << summary.dump(2) << '\n';
}

TEST(RunFolderReader, RefusesADamagedFolderThroughOneErrorThatEachCommandTells) {
  const TempFolder work("reader-damaged");
  ASSERT_EQ(run_test(work, "test"), 0);
  ASSERT_EQ(run_test(work, "other"), 0);
  const fs::path dir = work / "test";
  edit_summary(dir, [](Json& summary) { summary["Q"] = "4"; });

  try {
    static_cast<void>(runfolder::read(dir));
    ADD_FAILURE() << "a summary whose Q is a text is read";
  } catch (const runfolder::FolderError& e) {
    EXPECT_EQ(e.fault, runfolder::FolderError::Fault::content);
    EXPECT_EQ(e.file, "summary.json");
    EXPECT_EQ(e.detail, "its Q is not a whole number of 64 bits");
  }

  const batch_program::Ran report = batch_program::run_program(work.path(), {"report", "test"});
  EXPECT_EQ(report.status, 1);
  EXPECT_EQ(report.err,
            "*ERR* MT-17 summary.json in test is not a run's summary: its Q is not a whole "
            "number of 64 bits\n");

  const batch_program::Ran merge = batch_program::run_program(
      work.path(), {"merge", "test", "other", "--out", "merged", "--quiet"});
  EXPECT_EQ(merge.status, 2);
  EXPECT_EQ(merge.err.substr(0, merge.err.find('\n')),
            "maxtrait: test/summary.json is not a test's summary: its Q is not a whole number "
            "of 64 bits");
  EXPECT_FALSE(fs::exists(work / "merged"));

  // A folder without its summary: each command's own words for the same fault.
  fs::remove(dir / "summary.json");
  try {
    static_cast<void>(runfolder::read(dir));
    ADD_FAILURE() << "a folder without summary.json is read";
  } catch (const runfolder::FolderError& e) {
    EXPECT_EQ(e.fault, runfolder::FolderError::Fault::missing);
  }
  EXPECT_EQ(batch_program::run_program(work.path(), {"report", "test"}).err,
            "*ERR* MT-17 summary.json in test is not there; a run writes it when it ends "
            "normally, after the other files\n");
  const batch_program::Ran missing = batch_program::run_program(
      work.path(), {"merge", "test", "other", "--out", "merged", "--quiet"});
  EXPECT_EQ(missing.err.substr(0, missing.err.find('\n')),
            "maxtrait: test holds no summary.json: it is not the output folder of a finished "
            "test");
}

}  // namespace
