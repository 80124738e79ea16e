// The one reader of an output folder: a folder the program wrote read back
// into the values of its summary.json and tables, and a damaged folder
// refused through the same error, which report and merge each tell in
// their words.
#include "runfolder/reader.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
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
double value_of(const Json& value) { return value.is_null() ? std::nan("") : value.get<double>(); }

/// Runs a test of 9 runs (given trait 1, tested 2) of a case of 4 quadrats
/// into `work`/`out`; its status.
int run_test(const TempFolder& work, const std::string& out) {
  // MAXTRAIT_CASES has to be defined by the build as the folder that holds the test cases.
  const fs::path data = fs::path(MAXTRAIT_CASES) / "permutation-25";
  // A test may call this twice with the same work folder; skip_existing lets the second call go on
  // with the inputs the first one copied, where a plain copy would fail.
  fs::copy_file(data / "traits.txt", work / "traits.txt", fs::copy_options::skip_existing);
  fs::copy_file(data / "abund.txt", work / "abund.txt", fs::copy_options::skip_existing);
  // The seed depends on the output name, -5 for "test" and -6 for others, so two folders made side
  // by side hold different runs. A negative seed also shows that its sign survives the way to
  // summary.json and back.
  const batch_program::Ran ran =
      batch_program::run_program(work.path(), {"test",
                                               "--traits",
                                               "traits.txt",
                                               "--trait-count",
                                               "3",
                                               "--abundance",
                                               "abund.txt",
                                               "--test",
                                               "2",
                                               "--given",
                                               "1",
                                               "--runs",
                                               "9",
                                               "--seed",
                                               out == "test" ? "-5" : "-6",
                                               "--progress",
                                               "never",
                                               "--quiet",
                                               "--out",
                                               out});
  // An EXPECT, because the ASSERT macros can't be used in a function that returns a value; the
  // caller asserts the status itself. With --quiet and no progress, a good run leaves the error
  // stream empty.
  EXPECT_EQ(ran.err, "");
  return ran.status;
}

// Reads the same folder in two ways, through runfolder::read and by parsing summary.json here, and
// compares the two field by field. What the command line fixes, such as the 9 runs and the seed
// -5, is compared with literals as well.
TEST(RunFolderReader, ReadsBackTheValuesOfAFolderTheProgramWrote) {
  const TempFolder work("reader-run");
  ASSERT_EQ(run_test(work, "test"), 0);
  const fs::path dir = work / "test";
  const Json summary = Json::parse(slurp(dir / "summary.json"));

  const runfolder::RunRecord r = runfolder::read(dir);
  EXPECT_EQ(r.schema, summary["schema"].get<std::int64_t>());
  EXPECT_EQ(r.S, summary["S"].get<std::int64_t>());
  EXPECT_EQ(r.Q, summary["Q"].get<std::int64_t>());
  // With a single quadrat the checks of order below would prove nothing, so the case must hold
  // more than one.
  ASSERT_GT(r.Q, 1);
  EXPECT_EQ(r.D, summary["D"].get<double>());
  EXPECT_EQ(r.r2, summary["r2"].get<double>());
  // The model lists given traits before tested ones: column 1 was passed as --given and column 2
  // as --test.
  ASSERT_EQ(r.model.size(), 2U);
  EXPECT_EQ(r.model[0].column, 1);
  EXPECT_FALSE(r.model[0].tested);
  EXPECT_EQ(r.model[1].column, 2);
  EXPECT_TRUE(r.model[1].tested);

  EXPECT_EQ(r.options.solver, "iterative");
  EXPECT_EQ(r.options.tolerance, summary["options"]["tolerance"].get<double>());
  EXPECT_EQ(r.options.runs, 9);
  EXPECT_EQ(r.options.seed, -5);
  EXPECT_EQ(r.options.permute, summary["options"]["permute"].get<std::string>());

  ASSERT_TRUE(r.test.has_value());
  const Json& test = summary["test"];
  EXPECT_EQ(r.test->runs, 9);
  EXPECT_EQ(r.test->runs_done, 9);
  ASSERT_EQ(r.test->statistics.size(), 9U);
  for (std::size_t i = 0; i < 9; ++i) {
    // Equality of doubles also fails for two NaN, so a null in the file, which value_of turns into
    // NaN, would fail here: the check demands finite statistics as well as equal ones.
    EXPECT_EQ(r.test->statistics[i], value_of(test["statistics"][i])) << i;
  }
  EXPECT_EQ(r.test->at_least, test["at_least"].get<std::int64_t>());
  EXPECT_EQ(r.test->p_value, test["p_value"].get<double>());
  EXPECT_EQ(r.test->null_probability, test["null_probability"].get<double>());

  // The tables agree with the summary's quadrats, in order.
  const Json& quadrats = summary["quadrats"];
  const auto Q = static_cast<std::size_t>(r.Q);
  // These sizes are asserted before the loops index by them; a table that is too short ends the
  // test here instead of reading past its end.
  ASSERT_EQ(quadrats.size(), Q);
  ASSERT_EQ(r.fits.size(), Q);
  ASSERT_EQ(r.multipliers.positions.size(), Q);
  // The reader keeps multipliers by trait first and quadrat second, with lambda0 in a list of its
  // own. The summary keeps them by quadrat, lambda0 at index 0, so trait k of the reader is index
  // k + 1 of the summary.
  ASSERT_EQ(r.multipliers.by_trait.size(), 2U);
  for (const std::vector<double>& trait : r.multipliers.by_trait) ASSERT_EQ(trait.size(), Q);
  ASSERT_EQ(r.multipliers.lambda0.size(), Q);
  EXPECT_TRUE(r.multipliers.per_sd);
  for (std::size_t q = 0; q < Q; ++q) {
    const Json& quadrat = quadrats[q];
    EXPECT_EQ(r.fits[q].position, quadrat["position"].get<std::int64_t>());
    EXPECT_EQ(r.multipliers.positions[q], quadrat["position"].get<std::int64_t>());
    EXPECT_EQ(r.fits[q].full_passes, quadrat["full"]["passes"].get<std::int64_t>());
    EXPECT_EQ(r.fits[q].full_error, value_of(quadrat["full"]["constraint_error"]));
    EXPECT_TRUE(r.fits[q].reference);
    EXPECT_EQ(r.fits[q].reference_passes, quadrat["reference"]["passes"].get<std::int64_t>());
    // A status may be absent from a record; it is then compared as an empty text, which differs
    // from a status name in the summary and so fails with both values shown.
    EXPECT_EQ(r.fits[q].full_status.has_value() ? maxent::status_name(*r.fits[q].full_status) : "",
              quadrat["full"]["status"].get<std::string>());
    EXPECT_EQ(r.multipliers.lambda0[q], value_of(quadrat["multipliers"][0]));
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(r.multipliers.by_trait[k][q], value_of(quadrat["multipliers"][k + 1])) << q;
    }
  }
  for (std::size_t q = 0; q < Q; ++q) {
    const Json& quadrat = quadrats[q];
    EXPECT_EQ(r.fits[q].D_term, value_of(quadrat["D_term"])) << q;
    // The value() call throws when the reference status is absent, so that too fails the test.
    EXPECT_EQ(maxent::status_name(r.fits[q].reference_status.value()),
              quadrat["reference"]["status"].get<std::string>());
    const Json& info = quadrat["information"];
    const runfolder::InformationRecord& i = r.fits[q].information;
    EXPECT_EQ(i.prior, value_of(info["prior"])) << q;
    EXPECT_EQ(i.reference, value_of(info["reference"])) << q;
    EXPECT_EQ(i.full, value_of(info["full"])) << q;
    EXPECT_EQ(i.share_model, value_of(info["share_model"])) << q;
    EXPECT_EQ(i.share_conditioning, value_of(info["share_conditioning"])) << q;
    EXPECT_EQ(i.share_tested, value_of(info["share_tested"])) << q;
  }
  EXPECT_EQ(r.threads, summary["threads"].get<std::int64_t>());
  EXPECT_EQ(r.information.share_tested, value_of(summary["information"]["share_tested"]));
  EXPECT_EQ(r.information.prior, value_of(summary["information"]["prior"]));
  // Three means for two model traits: lambda0 takes the first place, as in the multipliers of a
  // quadrat.
  ASSERT_EQ(r.mean_abs.size(), 3U);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(r.mean_abs[k], value_of(summary["mean_abs_multipliers"][k]));
  }
  ASSERT_TRUE(r.statuses.has_value());
  ASSERT_TRUE(r.test->statuses.has_value());
  // The reader's counts are indexed by the number of the status, the summary's by its name. Going
  // through kFitStatuses checks that each count lands under its own status, for the observed fits
  // and for those of the permutation runs.
  for (const maxent::FitStatus status : maxent::kFitStatuses) {
    const char* name = maxent::status_name(status);
    EXPECT_EQ((*r.statuses)[static_cast<std::size_t>(status)],
              summary["fits"][name].get<std::int64_t>())
        << name;
    EXPECT_EQ((*r.test->statuses)[static_cast<std::size_t>(status)],
              test["fits"]["statuses"][name].get<std::int64_t>())
        << name;
  }
  EXPECT_EQ(r.warnings.size(), summary["warnings"].size());
  EXPECT_EQ(r.test->stopped_early, false);
  EXPECT_FALSE(r.test->interval.has_value());
  ASSERT_TRUE(r.test->limits.has_value());
  EXPECT_EQ((*r.test->limits)[1], value_of(test["limits"][1]));
  EXPECT_EQ(r.test->seed, -5);
  EXPECT_EQ(r.test->fit_count, test["fits"]["count"].get<std::int64_t>());
  EXPECT_EQ(r.test->worst_constraint_error, value_of(test["fits"]["worst_constraint_error"]));

  // fitted.csv's values, each the double its text names; no names, no species.
  EXPECT_TRUE(r.fitted.species.empty());
  // Reads the table a second time with a plain split at commas. That works here because this run
  // has no names, so no cell is quoted.
  std::istringstream fitted(slurp(dir / "fitted.csv"));
  std::string line;
  std::getline(fitted, line);
  // Declared outside the loop because its last value, the number of data rows, is compared with S
  // x Q afterwards.
  std::size_t row = 0;
  for (; std::getline(fitted, line); ++row) {
    std::vector<double> cells;
    std::stringstream parts(line);
    for (std::string cell; std::getline(parts, cell, ',');) {
      // Both sides must come to the same double, as the comparison below is exact. Cells 3, 4 and
      // 5 are observed, predicted and reference; position, quadrat and state come before them.
      cells.push_back(std::strtod(cell.c_str(), nullptr));
    }
    ASSERT_EQ(cells.size(), 6U);
    // Guards the index for a table with more rows than the reader returned.
    ASSERT_LT(row, r.fitted.observed.size());
    EXPECT_EQ(r.fitted.observed[row], cells[3]) << row;
    EXPECT_EQ(r.fitted.predicted[row], cells[4]) << row;
    EXPECT_EQ(r.fitted.reference[row], cells[5]) << row;
  }
  EXPECT_EQ(row, static_cast<std::size_t>(r.S * r.Q));
  EXPECT_EQ(r.fitted.predicted.size(), row);
  EXPECT_EQ(r.fitted.reference.size(), row);
}

/// A fit of a study with names (3 species, 2 sites) into `work`/`out`.
void run_named_fit(const TempFolder& work, const std::string& out) {
  // The third species has a comma in its name and is quoted in both files, so the name must pass
  // through quoting in the inputs, in fitted.csv and in the reader. The study has 3 species at 2
  // sites, which gives fitted.csv 6 rows.
  std::ofstream(work / "traits.csv") << "species,height,leaf\nPoa,1.2,5\nLotus,3.4,2.1\n"
                                        "\"Holcus, soft\",0.8,6.3\n";
  std::ofstream(work / "community.csv") << "site,Poa,Lotus,\"Holcus, soft\"\nnorth,10,40,5\n"
                                           "south,5,50,2\n";
  const batch_program::Ran ran = batch_program::run_program(
      work.path(), {"fit", "--traits", "traits.csv", "--community", "community.csv", "--test",
                    "leaf", "--given", "height", "--quiet", "--no-plots", "--out", out});
  // An ASSERT leaves this function but not the test that called it; a failed run is recorded here
  // and the caller goes on to read the folder.
  ASSERT_EQ(ran.status, 0) << ran.err;
}

// Reads a good folder first, then puts altered copies of its fitted.csv in place one at a time.
// The rest of the folder stays as the run wrote it, so each refusal is due to that table.
TEST(RunFolderReader, GivesTheSpeciesOfFittedCsvAndRefusesItsRowsOutOfPlace) {
  const TempFolder work("reader-fitted");
  run_named_fit(work, "fit");
  const fs::path dir = work / "fit";
  const runfolder::RunRecord r = runfolder::read(dir);
  EXPECT_EQ(r.fitted.species, (std::vector<std::string>{"Poa", "Lotus", "Holcus, soft"}));
  ASSERT_EQ(r.fits.size(), 2U);
  EXPECT_EQ(r.fits[1].quadrat, "south");
  EXPECT_FALSE(r.test.has_value());
  ASSERT_EQ(r.fitted.observed.size(), 6U);
  // Rows go quadrat by quadrat, so with 3 species index 3 is Poa at south. Its abundances 5, 50
  // and 2 add up to 57, and the share 5/57 is worked out in float and then widened, the value the
  // table must give back exactly.
  EXPECT_EQ(r.fitted.observed[3], static_cast<double>(5.0F / 57.0F));

  const std::string good = slurp(dir / "fitted.csv");
  const std::string header = good.substr(0, good.find('\n') + 1);
  const std::string rows = good.substr(header.size());
  // The search starts two characters from the end, before the closing newline, so it finds the
  // newline that ends the row before the last; the text after it is the last row with its own
  // newline.
  const std::string last = rows.substr(rows.rfind('\n', rows.size() - 2) + 1);
  struct Case {
    const char* name;
    std::string text;
    runfolder::FolderError::Fault fault;
    const char* detail;  ///< the start of the FolderError's detail
  };
  std::string swapped = rows;
  swapped.replace(swapped.find("1,north,1,"), 10, "1,north,2,");
  std::string renamed = rows;
  renamed.replace(renamed.find("south,1,Poa"), 11, "south,1,Poe");
  // A wrong number of rows is told as other_run, since the table may belong to another run than
  // summary.json; rows that are in the right number but out of place, or that name another
  // species, are told as content.
  const Case cases[] = {
      {"a row fewer", header + rows.substr(0, rows.size() - last.size()),
       runfolder::FolderError::Fault::other_run, "it has 5 rows where summary.json's S x Q is 6"},
      {"a row more", header + rows + last, runfolder::FolderError::Fault::other_run,
       "line 8 is a row more than the S x Q = 6 of summary.json"},
      {"a state out of place", header + swapped, runfolder::FolderError::Fault::content,
       "line 2 is not state 1 of quadrat position 1"},
      {"another species", header + renamed, runfolder::FolderError::Fault::content,
       "line 5 has species \"Poe\" for state 1, which is \"Poa\" in the first quadrat"},
  };
  for (const Case& c : cases) {
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before the read below.
    std::ofstream(dir / "fitted.csv", std::ios::binary) << c.text;
    try {
      static_cast<void>(runfolder::read(dir));
      // Reached when read returns without an error. An exception of another type isn't caught
      // below and fails the test too.
      ADD_FAILURE() << c.name << ": read";
    } catch (const runfolder::FolderError& e) {
      EXPECT_EQ(e.file, "fitted.csv") << c.name;
      EXPECT_EQ(e.fault, c.fault) << c.name;
      // Compares just as many characters as the expected text has, so the detail may go on after
      // it.
      EXPECT_EQ(e.detail.substr(0, std::string_view(c.detail).size()), c.detail) << c.name;
    }
  }
}

/// `dir`/summary.json with `change` made to its JSON.
template <class Change>
void edit_summary(const fs::path& dir, Change change) {
  // The ordered JSON type keeps the members in the order of the file, so the rewritten summary has
  // the layout of the one the program wrote.
  Json summary = Json::parse(slurp(dir / "summary.json"));
  change(summary);
  std::ofstream(dir / "summary.json", std::ios::binary) << summary.dump(2) << '\n';
}

// Damages one folder in two ways, first a value of the wrong type and then a missing file, and
// checks for each the error of runfolder::read and the words that report and merge make of it.
TEST(RunFolderReader, RefusesADamagedFolderThroughOneErrorThatEachCommandTells) {
  const TempFolder work("reader-damaged");
  ASSERT_EQ(run_test(work, "test"), 0);
  // A second folder that stays as written, so that a refusal by merge is due to the first.
  ASSERT_EQ(run_test(work, "other"), 0);
  const fs::path dir = work / "test";
  // The text "4" in place of a number: the reader must refuse the type and not convert the text.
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
  // The same fault gives status 1 with an MT-17 line from report and status 2 with a line that
  // starts with "maxtrait:" from merge; the detail after the colon is the same in both.
  EXPECT_EQ(report.status, 1);
  EXPECT_EQ(report.err,
            "*ERR* MT-17 summary.json in test is not a run's summary: its Q is not a whole "
            "number of 64 bits\n");

  const batch_program::Ran merge = batch_program::run_program(
      work.path(), {"merge", "test", "other", "--out", "merged", "--quiet"});
  EXPECT_EQ(merge.status, 2);
  // Just the first line is compared; merge may write more after it.
  EXPECT_EQ(merge.err.substr(0, merge.err.find('\n')),
            "maxtrait: test/summary.json is not a test's summary: its Q is not a whole number "
            "of 64 bits");
  // The refusal must come before merge makes its output folder.
  EXPECT_FALSE(fs::exists(work / "merged"));

  // A folder without its summary: each command's own words for the same fault.
  fs::remove(dir / "summary.json");
  // The folder still holds its tables, but without summary.json it doesn't count as a finished
  // run; the fault is missing here, not content.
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
