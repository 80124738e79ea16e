// report.html and the plots written from a run's folder: the page's
// sections and figures, the escaping of names, the data handed to the plots,
// the same bytes on every redraw, and the stops for files a run does not
// write.
#include "report/report.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch/program_run.h"
#include "report/plots.h"
#include "support/folder_files.h"
#include "support/markup_text.h"
#include "support/run_stop_capture.h"
#include "support/temp_folder.h"
#include "textio/file_calls.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Stands in the expected plot data for a value the files leave out: an empty CSV cell or a JSON
// null.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The two names between them hold the five characters that markup must escape: <, > and & here,
// both kinds of quote in the next. The double quotes of kGiven also force its CSV cell to be
// quoted.
constexpr const char* kTested = "<b>&";                // trait 3, tested
constexpr const char* kGiven = "height \"tall\" 'x'";  // trait 1, given

/// The files of a finished test run of 3 quadrats of 3 species, trait 1
/// given and trait 3 tested, permuted within strata, whose permutation test
/// stopped early after 5 of 20 runs, one of them tied with D; each part can
/// be changed before write().
struct RunFolder {
  // One name per quadrat; the size of this list sets how many quadrats write() lists in the
  // summary. The first name needs markup escapes, the second needs CSV quoting as well, and the
  // third is a name that looks like a number.
  std::vector<std::string> sites{"north & <south>", "q \"2\"", "3"};
  // The numbers agree with each other and must be changed together. The last statistic equals D =
  // 0.5, so at_least is 1 while exceeding is 0, and the p-value is (1 + 1) / (5 + 1) = 0.3333. The
  // 15 fits are 5 runs of 3 quadrats. "quadrats" stays empty because write() fills it from sites.
  Json summary = Json::parse(R"({
    "schema": 2, "version": "1.1.0", "commit": "0123456789ab",
    "command": ["maxtrait", "test", "--traits", "tr ait.csv", "--community", "c.csv",
                "--test", "3", "--given", "1", "--runs", "20", "--stop-early", "--out", "t"],
    "options": {"traits": "tr ait.csv", "trait_count": 3, "abundance": null,
                "community": "c.csv", "test": [3], "given": [1],
                "tolerance": 9.99999993922529e-09, "runs": 20, "seed": -1,
                "permute": "per-run", "strata": "groups.csv",
                "stop_early": true, "alpha": 0.05, "out": "t"},
    "threads": 4, "instruction_set": "AVX2", "started": "2026-12-23T22:49:48Z",
    "elapsed_seconds": 1.25,
    "inputs": [
      {"role": "traits", "path": "tr ait.csv", "format": "csv",
       "sha256": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"role": "community", "path": "c.csv", "format": "csv", "sha256": null},
      {"role": "strata", "path": "groups.csv", "format": "csv",
       "sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}],
    "S": 3, "Q": 3, "lines": 9,
    "model": {"given": [{"column": 1, "name": "height \"tall\" 'x'"}],
              "test": [{"column": 3, "name": "<b>&"}]},
    "quadrats": [],
    "information": {"prior": 1.5, "reference": 0.5, "full": 0.25, "share_model": 0.8333333,
                    "share_conditioning": 0.6666667, "share_tested": 0.1666667},
    "mean_abs_multipliers": [0.5, 1.25, 2.0],
    "r2": 0.875, "D": 0.5,
    "test": {"runs": 20, "runs_done": 5, "stopped_early": true,
             "interval": [0.0012, 0.0432], "seed": -1,
             "statistics": [0.125, 0.25, null, 0.0625, 0.5],
             "exceeding": 0.0, "null_probability": 0.0,
             "at_least": 1, "p_value": 0.3333333333333333,
             "limits": [0.05, 0.25],
             "fits": {"count": 15, "cap_reached": 0, "worst_constraint_error": 2e-6}},
    "warnings": ["a warning about <site> & \"names\""]
  })");
  // λ0 and the multipliers of traits 1 and 3, by quadrat; an empty cell is
  // a value that was not finite.
  std::vector<std::vector<std::string>> multipliers{
      {"-0.5", "1.25", "-2"}, {"0.25", "0.75", "-1.5"}, {"1", "-0.125", ""}};
  // Finished CSV text, not passed through quoted(), so a name changed in sites has to be changed
  // here by hand. Each row must end in a newline, since write() steps from one row to the next by
  // it. Quadrat 2 has its reference fit at the cap, and quadrat 3 has the largest error, 2e-3, in
  // its full fit.
  std::string diagnostics_rows =
      "1,\"north & <south>\",10,false,1e-7,20,false,2e-7,1,0.5,0.2,0.8,0.5,0.3\n"
      "2,\"q \"\"2\"\"\",100000,true,5e-4,30,false,3e-9,1,0.5,0.2,0.8,0.5,0.3\n"
      "3,3,12,false,4e-4,40,false,2e-3,1,0.5,0.2,0.8,0.5,0.3\n";
  // How each quadrat's full fit ended (diagnostics.csv's full_status) and
  // the multipliers per standard deviation (multipliers.csv's
  // multiplier_per_sd): columns of later runs, left out while empty.
  std::vector<std::string> full_status;
  // Laid out like multipliers: by quadrat, then λ0, trait 1 and trait 3. The λ0 cell has to be
  // present even when it is empty, because write() indexes all three.
  std::vector<std::vector<std::string>> per_sd;
  // Three species per quadrat in one flat list: entry i belongs to quadrat i / 3 and species i %
  // 3, counted from 0. The three values of a quadrat sum to 1, here and in predicted.
  std::vector<float> observed{0.5F, 0.25F, 0.25F, 0.125F, 0.375F, 0.5F, 1.0F, 0.0F, 0.0F};
  std::vector<float> predicted{0.4F, 0.3F, 0.3F, 0.2F, 0.3F, 0.5F, 0.875F, 0.0625F, 0.0625F};

  // A cell with a comma or a double quote is wrapped in quotes and its inner quotes are doubled,
  // so q "2" becomes "q ""2""". Other cells pass through unchanged.
  static std::string quoted(const std::string& cell) {
    if (cell.find_first_of(",\"") == std::string::npos) return cell;
    std::string text = "\"";
    for (const char c : cell) text += c == '"' ? std::string("\"\"") : std::string(1, c);
    return text + "\"";
  }

  // Writes the four files a run leaves, replacing those already in the folder, so a test can
  // change a part and write again. The streams close at the latest when the method returns, and
  // only then are the files complete for write_report().
  void write(const fs::path& dir) const {
    // The summary lists each quadrat of the tables, as a run's does.
    Json listed = summary;
    // Replaces whatever the summary held under this key; the copy keeps the member itself
    // unchanged, so the method can be const and be called for several folders.
    listed["quadrats"] = Json::array();
    for (std::size_t q = 0; q < sites.size(); ++q) {
      listed["quadrats"].push_back({{"position", q + 1}, {"quadrat", sites[q]}, {"D_term", 0.125}});
    }
    std::ofstream(dir / "summary.json") << listed.dump(2) << '\n';
    std::ofstream m(dir / "multipliers.csv");
    // The extra header cell and the extra cell of each row hang on the same test of per_sd, so the
    // header and rows always have the same number of columns.
    m << "position,quadrat,trait,trait_name,multiplier"
      << (per_sd.empty() ? "" : ",multiplier_per_sd") << '\n';
    // Runs parallel to traits below and to the inner lists of multipliers and per_sd. The trait
    // numbers 1 and 3 repeat the columns in the summary's "model"; a test that changes only one of
    // the two gets a multipliers.csv of another model.
    const char* names[] = {"lambda0", kGiven, kTested};
    const int traits[] = {0, 1, 3};
    for (std::size_t q = 0; q < multipliers.size(); ++q) {
      for (std::size_t k = 0; k < 3; ++k) {
        // The names come from sites by the same index, so multipliers may not have more quadrats
        // than sites.
        m << q + 1 << ',' << quoted(sites[q]) << ',' << traits[k] << ',' << quoted(names[k]) << ','
          << multipliers[q][k] << (per_sd.empty() ? "" : "," + per_sd[q][k]) << '\n';
      }
    }
    std::ofstream d(dir / "diagnostics.csv");
    d << "position,quadrat,reference_passes,reference_cap_reached,reference_constraint_error,"
         "full_passes,full_cap_reached,full_constraint_error,information_prior,"
         "information_reference,information_full,share_model,share_conditioning,share_tested"
      << (full_status.empty() ? "" : ",full_status") << '\n';
    std::size_t row = 0;
    // Cuts the text into rows without their newlines so that a status can be added at the end of
    // each. row counts along to pick that status, so a non-empty full_status needs one entry per
    // row.
    for (std::size_t at = 0; at < diagnostics_rows.size(); ++row) {
      const std::size_t end = diagnostics_rows.find('\n', at);
      d << diagnostics_rows.substr(at, end - at)
        << (full_status.empty() ? "" : "," + full_status[row]) << '\n';
      at = end + 1;
    }
    std::ofstream f(dir / "fitted.csv");
    f << "position,quadrat,state,species,observed,predicted,reference\n";
    // For example i = 4 is written as position 2, state 2, species sp2. The reference column is
    // the constant 0.3.
    for (std::size_t i = 0; i < observed.size(); ++i) {
      f << i / 3 + 1 << ',' << quoted(sites[i / 3]) << ',' << i % 3 + 1 << ",sp" << i % 3 + 1 << ','
        << observed[i] << ',' << predicted[i] << ",0.3\n";
    }
  }
};

// Tests compare the folder's names with this whole set, so a stray temporary file fails them just
// as a missing output does.
const std::set<std::string> kRunFiles{"summary.json", "multipliers.csv", "diagnostics.csv",
                                      "fitted.csv"};
// Only the first of these depends on a permutation test having been made; with_written() leaves it
// out for a fit. The end-to-end test also uses this list to delete what the program drew itself.
const std::vector<std::string> kWritten{"null-distribution.svg", "observed-predicted.svg",
                                        "multipliers.svg", "fit-quality.svg", "report.html"};

// Takes the set by value, so the caller's kRunFiles is not changed by the names added here.
std::set<std::string> with_written(std::set<std::string> names, bool test) {
  for (const std::string& name : kWritten) {
    if (test || name != "null-distribution.svg") names.insert(name);
  }
  return names;
}

// The search goes on one character after each hit, and a part matches wherever it stands: "<tr"
// counts every row, while "<tr>" leaves out the rows that carry a class.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

/// The part of the page from <section id="ID"> to its end.
std::string section(const std::string& page, const std::string& id) {
  // Gives an empty text when the page has no such section, so looking for a fact in it fails as it
  // should. A check that something is absent passes on an empty text, and so says something only
  // beside a check that finds something. The cut is at the first closing tag, so a section must
  // not hold another one.
  const std::size_t start = page.find("<section id=\"" + id + "\">");
  if (start == std::string::npos) return {};
  return page.substr(start, page.find("</section>", start) - start);
}

// GoogleTest builds a new fixture for each test, so the folder and any change to run_ stay within
// one test.
class ReportTest : public ::testing::Test {
 protected:
  // Reads the file anew on each call, so after a second write_report() it gives the new page.
  std::string page() const { return slurp(dir_ / "report.html"); }
  TempFolder dir_{"report"};
  RunFolder run_;
};

// Checks the shape of the page: its start and end, its sections and figures, and that a browser
// can show it without loading anything else.
TEST_F(ReportTest, APageOfEverySectionAndFigureThatFetchesNothing) {
  run_.write(dir_.path());
  report::write_report(dir_.path());
  EXPECT_EQ(names_in(dir_.path()), with_written(kRunFiles, true));
  const std::string html = page();
  EXPECT_TRUE(
      html.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">"));
  EXPECT_TRUE(html.ends_with("</html>\n"));
  // section() gives an empty text for an id that is not there, so a non-empty result shows that
  // the section exists.
  for (const char* id : {"run", "model", "test", "information", "warnings", "plots", "quadrats"}) {
    EXPECT_NE(section(html, id), "") << id;
  }
  const std::string plots = section(html, "plots");
  for (const char* id : {"null-distribution", "observed-predicted", "multipliers", "fit-quality"}) {
    EXPECT_NE(plots.find("<figure id=\"" + std::string(id) + "\">"), std::string::npos) << id;
  }
  // The four plots inline, as elements of the page, their ids its own.
  EXPECT_EQ(count(html, "<svg"), 4U);
  EXPECT_EQ(count(html, "</svg>"), 4U);
  // An XML declaration or a doctype belongs to a standalone SVG file and has no place inside an
  // HTML body, so the inlined plots must have lost theirs; the one doctype left is the page's own.
  EXPECT_EQ(count(html, "<?xml"), 0U);
  EXPECT_EQ(count(html, "<!DOCTYPE"), 1U);
  // The ids of a page must be unique, and the plots now share one document. A plain "legend" must
  // therefore be gone and the prefixed one be there exactly once.
  EXPECT_EQ(count(html, " id=\"legend\""), 0U);
  EXPECT_EQ(count(html, " id=\"multipliers-legend\""), 1U);
  EXPECT_NE(html.find("<style>"), std::string::npos);
  EXPECT_NE(html.find("@media print"), std::string::npos);
  // "http" also rules out a namespace attribute on the inline plots, which HTML does not need, so
  // the check covers more than links.
  for (const char* fetch : {"http", "src=", "<script", "<link", "url(", "@import", "<img"}) {
    EXPECT_EQ(html.find(fetch), std::string::npos) << fetch;
  }
}

// The raw spellings are searched in the whole page, the inlined plots and their metadata included;
// the escaped spellings are then searched in the section where each belongs.
TEST_F(ReportTest, ShowsTheRunAndEscapesEveryNameOfItsFiles) {
  run_.write(dir_.path());
  report::write_report(dir_.path());
  const std::string html = page();
  for (const char* raw : {"<b>&", "<south>", "\"tall\"", "'x'", "<site>"}) {
    EXPECT_EQ(html.find(raw), std::string::npos) << raw;
  }
  const std::string run = section(html, "run");
  // The argument with a space is first put in single quotes for the shell, and those quotes are
  // then escaped for the markup, which gives &#39; on both sides.
  EXPECT_NE(run.find("maxtrait test --traits &#39;tr ait.csv&#39; --community c.csv"),
            std::string::npos);
  EXPECT_NE(run.find("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
            std::string::npos);
  // The summary holds the tolerance as 9.99999993922529e-09, the single-precision value nearest to
  // 1e-8; the page must show it rounded, as 1e-08.
  for (const char* fact : {"0123456789ab", "AVX2", "2026-12-23T22:49:48Z", "1.25", "1.1.0",
                           "<td><code>tolerance</code></td><td>1e-08</td>"}) {
    EXPECT_NE(run.find(fact), std::string::npos) << fact;
  }
  const std::string model = section(html, "model");
  EXPECT_NE(model.find("<td>height &quot;tall&quot; &#39;x&#39;</td><td class=\"n\">1</td>"
                       "<td>given (conditioning)</td>"),
            std::string::npos);
  EXPECT_NE(model.find("<td>&lt;b&gt;&amp;</td><td class=\"n\">3</td><td>tested</td>"),
            std::string::npos);
  for (const char* fact : {"0.875", "0.5"}) {
    EXPECT_NE(model.find(fact), std::string::npos) << fact;
  }
  const std::string test = section(html, "test");
  // "5 of 20" shows the runs done beside the runs asked for, since this test stopped early. The
  // interval ends at 0.0432, under 0.05, hence "lies below".
  for (const char* fact : {"5 of 20", "0.05 to 0.25", "[0.0012, 0.0432]", "lies below"}) {
    EXPECT_NE(test.find(fact), std::string::npos) << fact;
  }
  // share_tested is 0.1666667, shown as a percentage.
  EXPECT_NE(section(html, "information").find("16.7"), std::string::npos);
  EXPECT_NE(section(html, "warnings").find("a warning about &lt;site&gt; &amp; &quot;names&quot;"),
            std::string::npos);
  const std::string quadrats = section(html, "quadrats");
  EXPECT_NE(quadrats.find("<th class=\"n\">&lt;b&gt;&amp;</th>"), std::string::npos);
  EXPECT_NE(quadrats.find("<td class=\"name\">north &amp; &lt;south&gt;</td>"), std::string::npos);
  EXPECT_NE(quadrats.find("<td class=\"name\">q &quot;2&quot;</td>"), std::string::npos);
  EXPECT_EQ(count(quadrats, "<tr class=\"capped\">"), 1U);  // quadrat 2's reference fit
  // Exactly one cell may carry this class, so the smaller errors, such as the 5e-4 of quadrat 2,
  // must not be marked with it.
  EXPECT_EQ(count(quadrats, "class=\"n miss\""), 1U);       // quadrat 3's full fit
  EXPECT_EQ(count(quadrats, "left out"), 0U);
}

// Checks which options get a row and which are only named in the closing sentence. abundance is
// null in both cases and so is left out of both tables; trait_count has a value in the summary,
// yet is shown only for a numbers-only trait file.
TEST_F(ReportTest, TheOptionsNameTheTraitsAndLeaveOutWhatDoesNotApply) {
  struct Case {
    const char* name;
    bool numbers_only;  // the traits a numbers-only file without names
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"trait table",
       false,
       {"<tr><td><code>test</code></td><td>&lt;b&gt;&amp; (3)</td></tr>",
        "<tr><td><code>given</code></td><td>height &quot;tall&quot; &#39;x&#39; (1)</td></tr>",
        "<p>Left out, as they do not apply to this run or were not given: "
        "<code>trait_count</code>, <code>abundance</code>.</p>"},
       {"<td><code>trait_count</code>", "<td><code>abundance</code>"}},
      {"numbers-only traits",
       true,
       {"<tr><td><code>trait_count</code></td><td>3</td></tr>",
        "<tr><td><code>test</code></td><td>3</td></tr>",
        "<tr><td><code>given</code></td><td>1</td></tr>", "given: <code>abundance</code>.</p>"},
       {"<td><code>abundance</code>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its own copy and writes to its own folder, so nothing of one case reaches
    // the next.
    RunFolder run = run_;
    if (c.numbers_only) {
      // Entry 0 of the inputs is the trait file. Its format and the null names go together here:
      // without names, the options show the bare column numbers 3 and 1 in place of "name
      // (column)".
      run.summary["inputs"][0]["format"] = "numbers";
      for (const char* role : {"given", "test"}) run.summary["model"][role][0]["name"] = nullptr;
    }
    const TempFolder dir("report-options");
    run.write(dir.path());
    report::write_report(dir.path());
    const std::string options = section(slurp(dir / "report.html"), "run");
    for (const std::string& part : c.shown) {
      EXPECT_NE(options.find(part), std::string::npos) << part << "\n" << options;
    }
    for (const std::string& part : c.absent) {
      EXPECT_EQ(options.find(part), std::string::npos) << part;
    }
  }
}

// The statuses of a case add up to the 15 fits in the summary: 11 + 2 + 1 + 1, or 15 + 0 + 0 + 0.
// A status with a count of zero is not mentioned in the text.
TEST_F(ReportTest, TheFitsOfTheRunsAreCountedByHowTheyEnded) {
  struct Case {
    const char* name;
    Json statuses;  // null: a summary from before the statuses
    std::string text;
  };
  const Case cases[] = {
      {"every status", Json::parse(R"({"converged": 11, "boundary": 2, "not_converged": 1,
                                       "pass_cap": 1})"),
       "<dt>fits of the runs</dt><dd>15: 11 converged, 2 on the edge, 1 not converged, 1 at the "
       "pass cap; largest constraint error 2e-06</dd>"},
      {"all converged",
       Json::parse(R"({"converged": 15, "boundary": 0, "not_converged": 0, "pass_cap": 0})"),
       "<dd>15: 15 converged; largest"},
      {"before the statuses", nullptr, "<dd>15: 0 did not converge; largest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFolder run = run_;
    // For the older summary the key is left out altogether, not set to null; the text then comes
    // from cap_reached, which is 0.
    if (!c.statuses.is_null()) run.summary["test"]["fits"]["statuses"] = c.statuses;
    const TempFolder dir("report-fits");
    run.write(dir.path());
    report::write_report(dir.path());
    const std::string test = section(slurp(dir / "report.html"), "test");
    EXPECT_NE(test.find(c.text), std::string::npos) << test;
    EXPECT_EQ(test.find("at the cap;"), std::string::npos) << test;
  }
}

// Follows one tie through the page: the last statistic equals D, so it counts toward the p-value
// (at or above) but not toward the null probability (strictly above).
TEST_F(ReportTest, LeadsWithThePValueAndGivesTheNullProbabilityBesideIt) {
  run_.write(dir_.path());
  report::write_report(dir_.path());
  const std::string html = page();
  const std::string test = section(html, "test");
  // Of the 5 runs, the last is tied with D = 0.5: at or above it, not above it.
  const std::string p_value =
      "<dt>p-value</dt><dd><strong>0.3333</strong> = (b + 1) / (N + 1) = "
      "(1 + 1) / (5 + 1): b = 1 of 5 runs gave a statistic at or above D = 0.5</dd>";
  // Equal positions show two things at once: the text is there, and no other term stands before
  // it. If the text were missing, find would give npos, which differs from the place of the first
  // term.
  EXPECT_EQ(test.find("<dt>"), test.find(p_value)) << "the p-value comes first";
  EXPECT_NE(test.find("<dt>null probability</dt><dd>0: the share of runs strictly above D (the "
                      "dialogue's null probability), 0 of 5 runs</dd>"),
            std::string::npos);
  EXPECT_NE(test.find("<dd>0.05 to 0.25: the range an estimated p may stray around the 0.05 "
                      "level for 20 runs (not a confidence interval for this p)</dd>"),
            std::string::npos);
  EXPECT_NE(test.find("[0.0012, 0.0432] of the share of runs at or above D lies below"),
            std::string::npos);
  // The plot's caption repeats the p-value and the null probability, so both places must use the
  // same rounding.
  EXPECT_NE(section(html, "plots")
                .find("the observed D = 0.5; p-value 0.3333, null "
                      "probability 0 (<code>null-distribution.svg</code>)"),
            std::string::npos);

  const std::string run = section(html, "run");
  EXPECT_NE(run.find("<dt>permutations</dt><dd><code>per-run</code>: one permutation for each "
                     "run, the same in every quadrat</dd>"),
            std::string::npos);
  EXPECT_NE(run.find("<dt>strata</dt><dd><code>groups.csv</code>: a species moves only among "
                     "the species of its group</dd>"),
            std::string::npos);
  EXPECT_NE(run.find("<tr><td>strata</td><td><code>groups.csv</code></td>"), std::string::npos);
}

/// `run` as a test of schema 1 writes it: without the p-value, its count
/// and the options of the permutations.
void as_schema_1(RunFolder& run) {
  // The statistics, D and exceeding stay in place, and from these the report has to count the
  // p-value itself. Input 2 is the strata file; it goes together with the strata option, so that
  // the summary does not list a file that no option names.
  Json& s = run.summary;
  s["schema"] = 1;
  s["options"].erase("permute");
  s["options"].erase("strata");
  s["inputs"].erase(2);
  s["test"].erase("at_least");
  s["test"].erase("p_value");
}

// With D = 0.5, the finite list has 0.75 above and 0.5 tied, so b = 2 and p = (2 + 1) / (5 + 1) =
// 0.5, while exceeding is 1. In the merge, folder a owns runs 1 to 2 (0.125, 0.25): b = 0 and p =
// 1 / 3. Folder b owns runs 3 to 5 (0.75, 0.0625, 0.5): b = 2 and p = 3 / 4.
TEST_F(ReportTest, ASummaryFromBeforeThePValueHasOneCountedFromItsStatistics) {
  const Json finite = Json::parse("[0.125, 0.25, 0.75, 0.0625, 0.5]");
  struct Case {
    const char* name;
    Json statistics;
    double exceeding;
    Json merged;                     ///< null: no merge
    std::vector<std::string> shown;  ///< in the test section
    Json at_least;                   ///< the plot's
    Json p_value;
  };
  const Case cases[] = {
      {"finite statistics, two of them at or above D",
       finite,
       1.0,
       nullptr,
       {"<dt>p-value</dt><dd><strong>0.5</strong> = (b + 1) / (N + 1) = (2 + 1) / (5 + 1): b = 2 "
        "of 5 runs gave a statistic at or above D = 0.5; counted here from the statistics of "
        "summary.json, which an earlier maxtrait wrote without the p-value</dd>",
        "[0.0012, 0.0432] of the share of runs above D lies below"},
       2,
       0.5},
      {"a statistic that was not finite",
       Json::parse("[0.125, 0.25, null, 0.0625, 0.5]"),
       0.0,
       nullptr,
       {"<dt>p-value</dt><dd>not available: summary.json was written by an earlier maxtrait "
        "without the p-value, and D or one of its statistics was not finite, so the runs at or "
        "above D cannot be counted here</dd>"},
       nullptr,
       nullptr},
      {"a merge: each test counted from its own runs",
       finite,
       1.0,
       Json::parse(R"([
         {"folder": "a", "seed": -1, "runs": 2, "exceeding": 0.0, "null_probability": 0.0,
          "first_run": 1},
         {"folder": "b", "seed": -2, "runs": 3, "exceeding": 1.0,
          "null_probability": 0.3333333432674408, "first_run": 3}])"),
       {"<tr><td><code>a</code></td><td class=\"n\">-1</td><td class=\"n\">2</td><td "
        "class=\"n\">1</td><td class=\"n\">0</td><td class=\"n\">0.3333</td>",
        "<tr><td><code>b</code></td><td class=\"n\">-2</td><td class=\"n\">3</td><td "
        "class=\"n\">3</td><td class=\"n\">2</td><td class=\"n\">0.75</td>"},
       2,
       0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder dir("report-schema-1");
    RunFolder run;
    // Done on a new RunFolder before the case's own values are set; the statistics, exceeding and
    // null_probability are then replaced together, so the summary agrees with itself.
    as_schema_1(run);
    run.summary["test"]["statistics"] = c.statistics;
    run.summary["test"]["exceeding"] = c.exceeding;
    run.summary["test"]["null_probability"] = c.exceeding / 5.0;
    if (!c.merged.is_null()) run.summary["merged"] = c.merged;
    run.write(dir.path());
    report::write_report(dir.path());
    const std::string html = slurp(dir / "report.html");
    const std::string test = section(html, "test");
    for (const std::string& fact : c.shown) EXPECT_NE(test.find(fact), std::string::npos) << fact;
    // A summary without the permute option has to be described as per-quadrat, because the option
    // did not exist yet, and without strata there must be no strata entry at all.
    EXPECT_NE(section(html, "run")
                  .find("<dt>permutations</dt><dd><code>per-quadrat</code>: a "
                        "permutation for each quadrat of each run (as every test "
                        "before <code>--permute</code>)</dd>"),
              std::string::npos);
    EXPECT_EQ(html.find("<dt>strata</dt>"), std::string::npos);
    const std::string svg = slurp(dir / "null-distribution.svg");
    // The metadata of the plot is JSON escaped for markup. The text between the tags is cut out,
    // unescaped and parsed, so that the values can be compared and not their spelling; a count
    // that could not be made must appear as null.
    const std::size_t meta = svg.find("<metadata>") + std::string("<metadata>").size();
    const Json plotted = Json::parse(markup_text(svg.substr(meta, svg.find("</metadata>") - meta)));
    EXPECT_EQ(plotted["at_least"], c.at_least);
    EXPECT_EQ(plotted["p_value"], c.p_value);
  }
}

// Sends the shown command line through a real shell and compares the words that come out with
// those that went in. The words cover what quoting can get wrong: an apostrophe, spaces, an empty
// word, a dollar sign, backticks, a backslash, a double quote and a line break.
TEST_F(ReportTest, TheCommandLinePastesBackIntoAShell) {
  const std::vector<std::string> words{
      "maxtrait",         "test",       "--out",      "it's",        "--traits",
      "a b.csv",          "--given",    "",           "--community", "'quoted'",
      "$HOME `ls` \\ \"", "two\nlines", "plain-1.csv"};
  run_.summary["command"] = words;
  run_.write(dir_.path());
  report::write_report(dir_.path());
  const std::string run = section(page(), "run");
  const std::string start = "<dt>command</dt><dd><code>";
  const std::size_t from = run.find(start) + start.size();
  // If the start were not found, npos plus its length would wrap to one less than that length, and
  // this check stops the test before a wrong part is cut out.
  ASSERT_GE(from, start.size());
  const std::string line = markup_text(run.substr(from, run.find("</code>", from) - from));
  // The words a POSIX shell makes of the line, each ended by a NUL.
  std::ofstream(dir_ / "words.sh") << "printf '%s\\0' " << line << '\n';
  // Error output goes to the same file, so if the shell rejects the line, the assertion below can
  // print its message.
  const std::string command =
      "sh " + (dir_ / "words.sh").string() + " >" + (dir_ / "words").string() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << line << "\n" << slurp(dir_ / "words");
  std::vector<std::string> said;
  const std::string out = slurp(dir_ / "words");
  for (std::size_t at = 0; at < out.size();) {
    // Two NULs in a row give an empty word, which must be kept: it is the value of --given in the
    // list above.
    const std::size_t end = out.find('\0', at);
    said.push_back(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  EXPECT_EQ(said, words) << line;
}

// Builds each plot's data by hand and draws it with the same functions the report uses. The bytes
// can then differ only if write_report() read the files wrongly or passed on other values; the
// drawing itself is not tested here.
TEST_F(ReportTest, ThePlotsDrawTheValuesOfTheFiles) {
  run_.write(dir_.path());
  report::write_report(dir_.path());

  report::NullDistribution null;
  // The null in the summary's statistics has to arrive as NaN in its own place, not be dropped, so
  // that the five runs stay five.
  null.statistics = {0.125, 0.25, kNaN, 0.0625, 0.5};
  null.D = 0.5;
  // This is the number of runs asked for; the five done follow from the size of statistics.
  null.runs = 20;
  null.at_least = 1;
  null.p_value = 2.0 / 6.0;
  EXPECT_EQ(slurp(dir_ / "null-distribution.svg"), report::null_distribution_svg(null));

  report::ObservedPredicted fitted{run_.observed, run_.predicted, 0.875};
  // The floats went through decimal text in fitted.csv: 0.4F is printed as 0.4 and has to read
  // back as the same value for the bytes to match.
  EXPECT_EQ(slurp(dir_ / "observed-predicted.svg"), report::observed_predicted_svg(fitted));

  // Without the status column, the fits at their cap (none) did not converge.
  const report::ModelMultipliers traits{
      {{kGiven, false, {1.25, 0.75, -0.125}, {}}, {kTested, true, {-2.0, -1.5, kNaN}, {}}},
      std::vector<report::FitEnd>(3, report::FitEnd::converged),
      false};
  // Trait 3 of quadrat 3 has an empty cell in multipliers.csv and is expected as NaN. λ0 is in the
  // file but is not one of the plot's traits.
  EXPECT_EQ(slurp(dir_ / "multipliers.svg"), report::multipliers_svg(traits));

  report::FitQuality quality;
  // The larger of the errors of the two fits: quadrat 1 has 1e-7 and 2e-7, quadrat 2 has 5e-4 and
  // 3e-9, quadrat 3 has 4e-4 and 2e-3.
  quality.worst_error = {2e-7, 5e-4, 2e-3};
  // A quadrat is flagged when either fit reached its cap; here that is only quadrat 2, by its
  // reference fit. The large error of quadrat 3 does not flag it.
  quality.flagged = {false, true, false};
  EXPECT_EQ(slurp(dir_ / "fit-quality.svg"), report::fit_quality_svg(quality));
}

TEST_F(ReportTest, TheMultipliersPlotShowsHowEachFitEndedAndThePerSdScaleOfTheFiles) {
  // A run that wrote neither column: the caption says how the traits were
  // scaled and that there is no panel per standard deviation.
  run_.write(dir_.path());
  report::write_report(dir_.path());
  const std::string before = section(page(), "plots");
  EXPECT_NE(
      before.find("Each trait is shifted (when its minimum is not positive) and divided by "
                  "its sample variance before the fit, so the multipliers of different "
                  "traits are not on one scale; the files of this run give no multipliers per "
                  "standard deviation"),
      std::string::npos);

  // One of each kind. The full_cap_reached column still says false for quadrat 2, so its expected
  // not_converged can come only from this status.
  run_.full_status = {"converged", "pass_cap", "boundary"};
  run_.per_sd = {{"", "0.625", "-0.5"}, {"", "0.375", "-0.375"}, {"", "-0.0625", ""}};
  // Writes over the same folder, so the second report also has to replace the plots and page of
  // the first.
  run_.write(dir_.path());
  report::write_report(dir_.path());
  // pass_cap becomes not_converged and boundary becomes edge; the empty last cell of per_sd
  // becomes NaN; the final true says that the column exists, which brings in the lower panel.
  const report::ModelMultipliers expected{
      {{kGiven, false, {1.25, 0.75, -0.125}, {0.625, 0.375, -0.0625}},
       {kTested, true, {-2.0, -1.5, kNaN}, {-0.5, -0.375, kNaN}}},
      {report::FitEnd::converged, report::FitEnd::not_converged, report::FitEnd::edge},
      true};
  EXPECT_EQ(slurp(dir_ / "multipliers.svg"), report::multipliers_svg(expected));
  EXPECT_NE(section(page(), "plots")
                .find("the lower panel gives each per standard deviation of its trait "
                      "(multiplier_per_sd)"),
            std::string::npos);
}

// Draws three times: into a folder without output, over that output, and into a folder with
// another path. Equal bytes mean that neither the path, nor the time, nor what was there before
// gets into the files.
TEST_F(ReportTest, TheSameFilesGiveTheSameBytesInAnyFolder) {
  run_.write(dir_.path());
  report::write_report(dir_.path());
  std::vector<std::string> first;
  for (const std::string& name : kWritten) first.push_back(slurp(dir_ / name));
  report::write_report(dir_.path());
  const TempFolder other("report-copy");
  run_.write(other.path());
  report::write_report(other.path());
  for (std::size_t i = 0; i < kWritten.size(); ++i) {
    // Two empty texts would be equal too, so the comparison below counts only once the first one
    // is known to hold something.
    EXPECT_FALSE(first[i].empty()) << kWritten[i];
    EXPECT_EQ(slurp(dir_ / kWritten[i]), first[i]) << kWritten[i];
    EXPECT_EQ(slurp(other / kWritten[i]), first[i]) << kWritten[i];
  }
  EXPECT_EQ(names_in(dir_.path()), with_written(kRunFiles, true));
}

TEST_F(ReportTest, AFitRunHasNoNullDistribution) {
  // A fit's summary has a null test; that alone decides that null-distribution.svg is not written.
  run_.summary["test"] = nullptr;
  // Without conditioning traits there is no reference fit, and its cells are empty.
  run_.diagnostics_rows =
      "1,a,,,,20,false,2e-7,1,0.5,0.2,0.8,,0.3\n"
      "2,b,,,,30,true,3e-9,1,0.5,0.2,0.8,,0.3\n"
      "3,c,,,,40,false,,1,0.5,0.2,0.8,,0.3\n";
  run_.write(dir_.path());
  report::write_report(dir_.path());
  EXPECT_EQ(names_in(dir_.path()), with_written(kRunFiles, false));
  const std::string html = page();
  EXPECT_EQ(count(html, "<svg"), 3U);
  // The figure keeps its place in the page although only three plots are drawn.
  EXPECT_NE(html.find("<figure id=\"null-distribution\">"), std::string::npos);
  EXPECT_NE(section(html, "test").find("made no permutation test"), std::string::npos);
  EXPECT_EQ(section(html, "run").find("<dt>permutations</dt>"), std::string::npos);
  EXPECT_EQ(section(html, "quadrats").find("reference passes"), std::string::npos);

  report::FitQuality quality;
  // Without a reference fit the error of the full fit stands alone. Quadrat 3 has neither error,
  // so it becomes NaN and not 0, which would look like a perfect fit.
  quality.worst_error = {2e-7, 3e-9, kNaN};
  quality.flagged = {false, true, false};
  EXPECT_EQ(slurp(dir_ / "fit-quality.svg"), report::fit_quality_svg(quality));
}

// The table is cut after 2000 of 2003 quadrats, while the plots still have to draw all of them.
TEST_F(ReportTest, ManyQuadratsShowTheFirst2000Rows) {
  const int quadrats = 2003;
  // Q has to follow the number of rows written, since a table with another number of quadrats than
  // the summary is refused.
  run_.summary["Q"] = quadrats;
  run_.sites.clear();
  run_.multipliers.clear();
  run_.diagnostics_rows.clear();
  run_.observed.clear();
  run_.predicted.clear();
  for (int q = 1; q <= quadrats; ++q) {
    run_.sites.push_back("site " + std::to_string(q));
    // Trait 1 gets the quadrat's own number as its multiplier, so a quadrat lost or out of order
    // in the plot would change its bytes.
    run_.multipliers.push_back({"0.5", std::to_string(q), "-1"});
    run_.diagnostics_rows +=
        std::to_string(q) + ",site " + std::to_string(q) + ",1,false,0,2,false,0,1,1,1,0,0,0\n";
    for (int j = 0; j < 3; ++j) {
      run_.observed.push_back(0.25F);
      run_.predicted.push_back(0.25F);
    }
  }
  run_.write(dir_.path());
  report::write_report(dir_.path());
  const std::string quadrat_table = section(page(), "quadrats");
  // Every cap flag in these rows is false, so no row carries the capped class and counting the
  // plain tag finds them all.
  EXPECT_EQ(count(quadrat_table, "<tr>"), 2001U);  // the header and 2000 quadrats
  EXPECT_NE(quadrat_table.find("<td class=\"name\">site 2000</td>"), std::string::npos);
  EXPECT_EQ(quadrat_table.find("<td class=\"name\">site 2001</td>"), std::string::npos);
  EXPECT_NE(quadrat_table.find("the other 3 are left out"), std::string::npos);
  // The plots have every quadrat.
  std::vector<double> trait1;
  for (int q = 1; q <= quadrats; ++q) trait1.push_back(q);
  const report::ModelMultipliers traits{
      {{kGiven, false, trait1, {}}, {kTested, true, std::vector<double>(quadrats, -1.0), {}}},
      std::vector<report::FitEnd>(quadrats, report::FitEnd::converged),
      false};
  EXPECT_EQ(slurp(dir_ / "multipliers.svg"), report::multipliers_svg(traits));
}

// Each case starts from a complete, valid folder and spoils one thing. The run must stop with the
// right code and the folder must hold the same names as before, with no page or plot half written.
TEST_F(ReportTest, FilesARunDoesNotWriteEndTheRunWithMT17AndLeaveNothing) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas of the table cannot capture; they reach
    // with_options because it is static. Cases that change the RunFolder have to write it again,
    // while the others edit a file directly.
    void (*change)(RunFolder&, const fs::path&);
    const char* line;       ///< the start of the error line
    const char* says = "";  ///< what the line names
  };
  // summary.json with its "options" value replaced by `value`.
  static const auto with_options = [](RunFolder& r, const fs::path& dir, const std::string& value) {
    // The value is put in as text after the dump, because a Json object could not carry some of
    // them, such as 1e400. The marker with its quotes is the 6 characters replaced.
    r.summary["options"] = "here";
    std::string text = r.summary.dump();
    text.replace(text.find("\"here\""), 6, value);
    std::ofstream(dir / "summary.json") << text;
  };
  const Case cases[] = {
      {"no summary.json", [](RunFolder&, const fs::path& dir) { fs::remove(dir / "summary.json"); },
       "*ERR* MT-17 summary.json in "},
      {"summary.json not JSON",
       [](RunFolder&, const fs::path& dir) { std::ofstream(dir / "summary.json") << "{\"S\": 3,"; },
       "*ERR* MT-17 summary.json in "},
      {"summary.json without test.statistics",
       [](RunFolder& r, const fs::path& dir) {
         r.summary["test"].erase("statistics");
         r.write(dir);
       },
       "*ERR* MT-17 summary.json in "},
      {"summary.json with a text for D",
       [](RunFolder& r, const fs::path& dir) {
         r.summary["D"] = "0.5";
         r.write(dir);
       },
       "*ERR* MT-17 summary.json in "},
      {"empty diagnostics.csv",
       [](RunFolder&, const fs::path& dir) { std::ofstream(dir / "diagnostics.csv"); },
       "*ERR* MT-17 diagnostics.csv in "},
      {"fitted.csv without its header",
       [](RunFolder&, const fs::path& dir) {
         std::ofstream(dir / "fitted.csv") << "1,a,1,sp1,0.5,0.4,0.3\n";
       },
       "*ERR* MT-17 fitted.csv in "},
      {"multipliers.csv of another model",
       [](RunFolder& r, const fs::path& dir) {
         // The rows of multipliers.csv still speak of trait 3 while the model now tests trait 2.
         // The error names the table, not the summary.
         r.summary["model"]["test"][0]["column"] = 2;
         r.write(dir);
       },
       "*ERR* MT-17 multipliers.csv in "},
      {"a quote that never closes in fitted.csv",
       [](RunFolder& r, const fs::path& dir) {
         r.write(dir);
         std::ofstream(dir / "fitted.csv", std::ios::app) << "4,\"d,1,sp1,0.5,0.4,0.3\n";
       },
       "*ERR* MT-17 fitted.csv in ",
       "is not a table a run writes: line 11: column 2 opens a quoted cell that is never closed"},
      {"a word for a number in fitted.csv",
       [](RunFolder& r, const fs::path& dir) {
         r.write(dir);
         std::ofstream(dir / "fitted.csv", std::ios::app) << "4,d,1,sp1,NA,0.4,0.3\n";
       },
       "*ERR* MT-17 fitted.csv in "},
      {"a quadrat fewer in diagnostics.csv",
       [](RunFolder& r, const fs::path& dir) {
         // The last place where "3,3," occurs is the start of quadrat 3's row; erasing from there
         // to the end leaves two whole rows against a Q of 3.
         r.diagnostics_rows.erase(r.diagnostics_rows.rfind("3,3,"));
         r.write(dir);
       },
       "*ERR* MT-17 diagnostics.csv in "},
      {"a fit's status diagnostics.csv does not know",
       [](RunFolder& r, const fs::path& dir) {
         r.full_status = {"converged", "diverged", "converged"};
         r.write(dir);
       },
       "*ERR* MT-17 diagnostics.csv in ", "holds \"diverged\", not the status of a fit"},
      {"a word for a multiplier per standard deviation",
       [](RunFolder& r, const fs::path& dir) {
         r.per_sd = {{"", "1", "2"}, {"", "NA", "2"}, {"", "1", "2"}};
         r.write(dir);
       },
       "*ERR* MT-17 multipliers.csv in ", "holds \"NA\", not a number"},
      {"no multipliers.csv",
       [](RunFolder&, const fs::path& dir) { fs::remove(dir / "multipliers.csv"); },
       "*ERR* IO-09 system file error - No such file or directory"},
      {"JSON nested 100000 deep",
       [](RunFolder& r, const fs::path& dir) {
         // The limit of 512 levels has to stop this before the nesting can use up the stack of a
         // recursive reader.
         with_options(r, dir, std::string(100000, '[') + std::string(100000, ']'));
       },
       "*ERR* MT-17 summary.json in ", "nests deeper than 512 levels"},
      {"a number beyond double precision",
       [](RunFolder& r, const fs::path& dir) { with_options(r, dir, "{\"tolerance\": 1e400}"); },
       "*ERR* MT-17 summary.json in ", "a number beyond double precision"},
      {"an S no run can hold",
       [](RunFolder& r, const fs::path& dir) {
         r.summary["S"] = std::int64_t{1000000000000000};
         r.write(dir);
       },
       "*ERR* MT-17 summary.json in ", "its S is not a count"},
      {"a Q beyond 64 bits",
       [](RunFolder& r, const fs::path& dir) {
         // This is 2^64 - 1, which fits an unsigned 64-bit number but not a signed one.
         r.summary["Q"] = std::uint64_t{18446744073709551615U};
         r.write(dir);
       },
       "*ERR* MT-17 summary.json in ", "its Q is not a whole number of 64 bits"},
      {"S x Q beyond 32 bits",
       [](RunFolder& r, const fs::path& dir) {
         // Each count would pass alone, but their product is 10^10, more than the 2^32 (about 4.3
         // * 10^9) that 32 bits can count.
         r.summary["S"] = 100000;
         r.summary["Q"] = 100000;
         r.write(dir);
       },
       "*ERR* MT-17 summary.json in ", "S x Q"},
      {"summary.json an endless device",
       [](RunFolder&, const fs::path& dir) {
         fs::remove(dir / "summary.json");
         // A read of this device never reaches an end, so the kind of file has to be checked
         // before its content is read.
         fs::create_symlink("/dev/zero", dir / "summary.json");
       },
       "*ERR* MT-17 summary.json in ", "not a regular file"},
      {"summary.json a link to itself",
       [](RunFolder&, const fs::path& dir) {
         fs::remove(dir / "summary.json");
         // A relative target is looked up from the link's own folder, so the link points to itself
         // and opening it fails with ELOOP.
         fs::create_symlink("summary.json", dir / "summary.json");
       },
       "*ERR* IO-09 system file error - ", "/summary.json: Too many levels of symbolic links"},
      {"multipliers.csv a FIFO",
       [](RunFolder&, const fs::path& dir) {
         fs::remove(dir / "multipliers.csv");
         // Opening a FIFO for reading normally waits for a writer, and there is none; without the
         // check of the file's kind this case would hang.
         ASSERT_EQ(::mkfifo((dir / "multipliers.csv").c_str(), 0600), 0);
       },
       "*ERR* MT-17 multipliers.csv in ", "not a regular file"},
  };
  for (const Case& c : cases) {
    const TempFolder dir("report-bad");
    RunFolder run;
    run.write(dir.path());
    c.change(run, dir.path());
    // Taken after the change, so a file the case removed or added does not count as a difference
    // later.
    const std::set<std::string> before = names_in(dir.path());
    const runtime::RunStop stop = stop_of([&] { report::write_report(dir.path()); });
    EXPECT_TRUE(stop.error_line().starts_with(c.line)) << c.name << ": " << stop.error_line();
    EXPECT_NE(stop.error_line().find(c.says), std::string::npos)
        << c.name << ": " << stop.error_line();
    EXPECT_EQ(stop.status(), 1) << c.name;
    EXPECT_EQ(names_in(dir.path()), before) << c.name;
  }
}

TEST_F(ReportTest, AFailingWriteOrSyncEndsTheRunWithIO09AndLeavesNoFile) {
  // The members are write, ftruncate, fsync, close and flock, in this order. The first set fails
  // every write as a full disk does; the second writes normally and fails only when the data is
  // synced.
  const textio::FileCalls calls[] = {
      {[](int, const void*, std::size_t) -> ssize_t {
         errno = ENOSPC;
         return -1;
       },
       ::ftruncate, ::fsync, ::close, ::flock},
      {::write, ::ftruncate,
       [](int) {
         errno = EIO;
         return -1;
       },
       ::close, ::flock},
  };
  run_.write(dir_.path());
  for (const textio::FileCalls& c : calls) {
    // Declared inside the loop, so each set holds for one pass only. The input files are written
    // before the loop and through streams.
    const textio::ScopedFileCalls failing(c);
    const runtime::RunStop stop = stop_of([&] { report::write_report(dir_.path()); });
    EXPECT_TRUE(stop.error_line().starts_with("*ERR* IO-09 system file error - "))
        << stop.error_line();
    // Neither a finished output nor a temporary file may stay behind, even when the data was
    // written and only the sync failed.
    EXPECT_EQ(names_in(dir_.path()), kRunFiles);
  }
}

/// The plots' data as summary.json has them, beside the CSV files that the
/// report reads them from.
struct SummaryData {
  report::ModelMultipliers multipliers;
  report::FitQuality quality;
};

// Collects the plots' data by another route than the report, from summary.json and not from the
// CSV files, so that the comparison also shows that the program wrote the same values to both.
SummaryData summary_data(const Json& summary) {
  SummaryData d;
  std::vector<report::TraitMultipliers>& traits = d.multipliers.traits;
  for (const char* role : {"given", "test"}) {
    for (const Json& t : summary["model"][role]) {
      // The trait file of these runs has numbers only, so the label is made from the column
      // number. Conditioning traits come first, then the tested ones, and the values below are
      // matched by this order.
      traits.push_back({"trait " + std::to_string(t["column"].get<int>()),
                        std::string_view(role) == "test",
                        {},
                        {}});
    }
  }
  for (const Json& q : summary["quadrats"]) {
    for (std::size_t k = 0; k < traits.size(); ++k) {
      // Entry 0 of a quadrat's multipliers is λ0, which the plot does not show, hence the k + 1.
      const Json& m = q["multipliers"][k + 1];
      traits[k].values.push_back(m.is_null() ? kNaN : m.get<double>());
    }
    // Only "converged" and "boundary" have an end of their own; every other status counts as not
    // converged.
    const std::string status = q["full"]["status"];
    d.multipliers.fits.push_back(status == "converged"  ? report::FitEnd::converged
                                 : status == "boundary" ? report::FitEnd::edge
                                                        : report::FitEnd::not_converged);
    double worst = q["full"]["constraint_error"].get<double>();
    bool capped = q["full"]["cap_reached"].get<bool>();
    // A run without conditioning traits has a null reference fit, and then the full fit decides
    // alone. With both, the larger error counts, and reaching the cap in either one is enough.
    if (!q["reference"].is_null()) {
      worst = std::max(worst, q["reference"]["constraint_error"].get<double>());
      capped = capped || q["reference"]["cap_reached"].get<bool>();
    }
    d.quality.worst_error.push_back(worst);
    d.quality.flagged.push_back(capped);
  }
  return d;
}

/// The multiplier_per_sd column of a multipliers.csv of numbers only (no
/// quoted cells), by model trait; the plot data says there is none when the
/// file has no such column.
void read_per_sd(const fs::path& file, report::ModelMultipliers& m) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  const auto cells = [](const std::string& text) {
    // Starts with one empty cell and adds another at each comma, so a line that ends in a comma
    // gives an empty last cell. The column read here needs this when it stands last in the row and
    // has no value.
    std::vector<std::string> out(1);
    for (const char c : text) {
      if (c == ',') {
        out.emplace_back();
      } else {
        out.back().push_back(c);
      }
    }
    return out;
  };
  const std::vector<std::string> header = cells(line);
  const auto column = std::find(header.begin(), header.end(), "multiplier_per_sd");
  m.per_sd = column != header.end();
  // Leaves the traits' lists empty, which together with the false flag is how the data says that
  // the file has no such column.
  if (!m.per_sd) return;
  const auto k = static_cast<std::size_t>(column - header.begin());
  const auto trait =
      static_cast<std::size_t>(std::find(header.begin(), header.end(), "trait") - header.begin());
  std::size_t next = 0;
  while (std::getline(in, line)) {
    const std::vector<std::string> row = cells(line);
    // The row of trait 0, λ0, opens each quadrat and sets the counter back. The rows after it go
    // to the model's traits in turn, so the file has to list them in the order summary_data()
    // built.
    if (row[trait] == "0") {
      next = 0;
      continue;
    }
    m.traits[next++].per_sd.push_back(row[k].empty() ? kNaN : std::stod(row[k]));
  }
}

// Runs the real program on small inputs, draws its folder again and compares the plots with data
// collected separately from summary.json, so a column the program renames or drops is noticed
// here.
TEST(ReportOfARun, DrawsTheFilesTheProgramWrites) {
  const fs::path data = fs::path(MAXTRAIT_CASES) / "permutation-25";
  const TempFolder work("report-run");
  fs::copy_file(data / "traits.txt", work / "traits.txt");
  fs::copy_file(data / "abund.txt", work / "abund.txt");
  {
    // Quadrat 4 of one species: its fit lies on the edge.
    std::ifstream in(data / "abund.txt");
    std::ofstream out(work / "edge.txt");
    int quadrat = 0;
    int state = 0;
    double abundance = 0;
    double prior = 0;
    while (in >> quadrat >> state >> abundance >> prior) {
      // Puts all the abundance of quadrat 4 on state 2 and sets its other states to 0; the prior
      // and the other quadrats are copied unchanged.
      if (quadrat == 4) abundance = state == 2 ? 1 : 0;
      out << quadrat << ' ' << state << ' ' << abundance << ' ' << prior << '\n';
    }
  }
  const std::vector<std::string> common{"--traits",   "traits.txt", "--trait-count", "3",
                                        "--progress", "never",      "--quiet"};
  struct Case {
    std::vector<std::string> arguments;
    bool test;
  };
  // --out comes last in every case, since its value is read below with back() as the name of the
  // run's folder. The quadrat on the edge is fitted once with the exact solver and once with the
  // default one.
  const Case cases[] = {
      {{"test", "--test", "2", "--given", "1", "--runs", "9", "--abundance", "abund.txt",
        "--tolerance", "1e-6", "--out", "test"},
       true},
      {{"fit", "--test", "3,2", "--abundance", "abund.txt", "--tolerance", "1e-6", "--out", "fit"},
       false},
      {{"fit", "--test", "3,2", "--abundance", "edge.txt", "--solver", "exact", "--out", "edge"},
       false},
      {{"fit", "--test", "3,2", "--abundance", "edge.txt", "--out", "edge-iterative"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), common.begin(), common.end());
    // The program runs inside the work folder, so the relative paths in the arguments are found
    // there and its output goes there.
    const batch_program::Ran ran = batch_program::run_program(work.path(), arguments);
    ASSERT_EQ(ran.status, 0) << ran.err;
    const fs::path dir = work / c.arguments.back();
    // The program may have drawn these files already; removing them makes sure that what is
    // compared below comes from write_report(). Removing a file that does not exist, such as the
    // null distribution of a fit, is not an error.
    for (const std::string& name : kWritten) fs::remove(dir / name);
    report::write_report(dir);

    const Json summary = Json::parse(slurp(dir / "summary.json"));
    SummaryData expected = summary_data(summary);
    // The summary does not supply these values here, so they are taken from the CSV; the rest of
    // the expected data does not depend on that file.
    read_per_sd(dir / "multipliers.csv", expected.multipliers);
    EXPECT_EQ(slurp(dir / "multipliers.svg"), report::multipliers_svg(expected.multipliers))
        << c.arguments.back();
    EXPECT_EQ(slurp(dir / "fit-quality.svg"), report::fit_quality_svg(expected.quality));
    EXPECT_EQ(fs::exists(dir / "null-distribution.svg"), c.test);
    const std::string quadrats = section(slurp(dir / "report.html"), "quadrats");
    // The shorter "<tr" also counts rows with a class, such as capped ones; the 1 is the header
    // row.
    EXPECT_EQ(count(quadrats, "<tr"), 1 + summary["Q"].get<std::size_t>());
    for (const report::TraitMultipliers& t : expected.multipliers.traits) {
      EXPECT_NE(quadrats.find("<th class=\"n\">" + t.label + "</th>"), std::string::npos);
    }
    if (c.arguments.back().starts_with("edge")) {
      // The fit on the edge is marked, and so said in the metadata.
      const std::string svg = slurp(dir / "multipliers.svg");
      EXPECT_EQ(expected.multipliers.fits.back(), report::FitEnd::edge);
      // The quotes are escaped because the metadata is JSON inside markup. The list names quadrat
      // 4 alone, the one changed in edge.txt, for both solvers.
      EXPECT_NE(svg.find("&quot;edge&quot;:[4]"), std::string::npos) << c.arguments.back();
    }
  }
}

}  // namespace
