// The public interface against the program: a study fitted and tested
// through maxtrait::fit and maxtrait::test gives every value the program's
// summary.json and fitted.csv hold, to the bit, on any number of threads,
// from any number of calling threads at once; and the interface refuses
// what the program refuses, with its line and status.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <maxtrait/maxtrait.h>

#include "api/api_support.h"
#include "support/folder_files.h"
#include "support/temp_folder.h"

namespace {

using namespace api_support;
using nlohmann::json;

// The status stays -1 unless the program exits by itself, so a death by signal cannot pass for
// success. `err` holds the whole of standard error.
struct Ran {
  int status = -1;
  std::string err;
};

/// Runs the program in `dir` with `arguments`, standard input closed.
Ran run_program(const fs::path& dir, const std::vector<std::string>& arguments) {
  // Output goes to files in `dir` and not to pipes, so the child cannot block on a full pipe while
  // the parent waits for it.
  const fs::path out = dir / ".stdout";
  const fs::path err = dir / ".stderr";
  const pid_t child = fork();
  if (child == 0) {
    // Both files are opened before the chdir below, since a relative `dir` would no longer lead to
    // them afterwards.
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0) _exit(127);
    close(0);
    // The pointers borrow from `arguments`, which outlives the execv. The casts are needed because
    // execv takes pointers to non-const char, and the list has to end in a null pointer.
    std::vector<char*> argv{const_cast<char*>("maxtrait")};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(MAXTRAIT_EXE, argv.data());
    // Reached only when execv fails. `_exit` skips the exit handlers and stream buffers that the
    // child copied from the test process, which would otherwise run or be flushed twice.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The error file is read after waitpid has returned, so it holds everything the program wrote.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(err)};
}

/// The error line of a program's standard error, as maxtrait::Error holds
/// it: the first line, without the "maxtrait: " of a refusal.
std::string error_line(const std::string& err) {
  // Without a newline, find gives npos and substr keeps the whole text.
  std::string line = err.substr(0, err.find('\n'));
  // The prefix is 10 characters long, blank included. A line that starts with "*ERR*" has no such
  // prefix and is kept whole.
  if (line.starts_with("maxtrait: ")) line.erase(0, 10);
  return line;
}

/// A number of summary.json and a value of the interface, to the bit.
void expect_bits(const json& expected, double actual, const std::string& what) {
  // The assert leaves this helper before get<double>() could throw on a null. It does not end the
  // calling test, which goes on to its next check.
  ASSERT_TRUE(expected.is_number()) << what << " is " << expected.dump();
  EXPECT_EQ(bits(expected.get<double>()), bits(actual))
      << what << ": " << expected.get<double>() << " against " << actual;
}

// A null in the JSON stands for a value the interface leaves unset. The two must agree on absence
// as well as on the number, so a null against a value fails, and so does a number against none.
void expect_bits(const json& expected, const std::optional<double>& actual,
                 const std::string& what) {
  if (expected.is_null()) {
    EXPECT_FALSE(actual) << what;
  } else if (actual) {
    expect_bits(expected, *actual, what);
  } else {
    ADD_FAILURE() << what << " is missing";
  }
}

void expect_bits(const json& expected, const std::vector<double>& actual, const std::string& what) {
  // The sizes are matched first so that `expected[i]` stays in range. A JSON null has size 0 and
  // therefore passes against an empty vector.
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    expect_bits(expected[i], actual[i], what + "[" + std::to_string(i) + "]");
  }
}

void expect_statuses(const json& expected, const maxtrait::StatusCounts& counts,
                     const std::string& what) {
  EXPECT_EQ(expected["converged"], counts.converged) << what;
  EXPECT_EQ(expected["boundary"], counts.boundary) << what;
  EXPECT_EQ(expected["not_converged"], counts.not_converged) << what;
  EXPECT_EQ(expected["pass_cap"], counts.pass_cap) << what;
}

void expect_fit(const json& expected, const maxtrait::FitDiagnostics& fit,
                const std::string& what) {
  EXPECT_EQ(expected["passes"], fit.passes) << what;
  EXPECT_EQ(expected["cap_reached"], fit.cap_reached) << what;
  // The file holds the status as text, so the interface's enum goes through `status_name` before
  // it is compared.
  EXPECT_EQ(expected["status"], maxtrait::status_name(fit.status)) << what;
  expect_bits(expected["constraint_error"], fit.constraint_error, what + ".constraint_error");
}

void expect_information(const json& expected, const maxtrait::Information& info,
                        const std::string& what) {
  // Used for a single site and for the whole fit alike; `what` tells the two apart in a failure
  // message.
  expect_bits(expected["prior"], info.prior, what + ".prior");
  expect_bits(expected["reference"], info.reference, what + ".reference");
  expect_bits(expected["full"], info.full, what + ".full");
  expect_bits(expected["share_model"], info.share_model, what + ".share_model");
  expect_bits(expected["share_conditioning"], info.share_conditioning,
              what + ".share_conditioning");
  expect_bits(expected["share_tested"], info.share_tested, what + ".share_tested");
}

void expect_traits(const json& expected, const std::vector<maxtrait::ModelTrait>& traits,
                   const std::string& what) {
  ASSERT_EQ(expected.size(), traits.size()) << what;
  for (std::size_t k = 0; k < traits.size(); ++k) {
    const json& t = expected[k];
    EXPECT_EQ(t["column"], traits[k].column) << what;
    // A trait without a name in the summary is null there; then its column alone identifies it and
    // the name is not compared.
    if (!t["name"].is_null()) EXPECT_EQ(t["name"], traits[k].name) << what;
    expect_bits(t["shift"], traits[k].shift, what + ".shift");
    expect_bits(t["divisor"], traits[k].divisor, what + ".divisor");
  }
}

/// The columns `names` of every row of a CSV file without quoted commas,
/// as numbers.
std::vector<std::vector<double>> csv_columns(const fs::path& file,
                                             const std::vector<std::string>& names) {
  std::istringstream in(slurp(file));
  std::string line;
  std::getline(in, line);
  // Splits at each comma and knows nothing of quotes. An empty cell at the very end of a row is
  // dropped, so "a,b," gives two cells.
  const auto cells = [](const std::string& row) {
    std::vector<std::string> out;
    std::stringstream parts(row);
    for (std::string cell; std::getline(parts, cell, ',');) out.push_back(cell);
    return out;
  };
  const std::vector<std::string> header = cells(line);
  std::vector<std::size_t> at;
  for (const std::string& name : names) {
    // A name that is not in the header gets the index one past the last column, and `row.at` below
    // then throws for rows as long as the header, so a renamed column cannot go unnoticed.
    at.push_back(
        static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin()));
  }
  // One vector per name, in the order of `names` and not of the file. Every row adds one number to
  // each, so they end up equally long.
  std::vector<std::vector<double>> columns(names.size());
  while (std::getline(in, line)) {
    const std::vector<std::string> row = cells(line);
    for (std::size_t k = 0; k < at.size(); ++k) {
      // strtod rounds to the nearest double, so a number printed with enough digits comes back
      // with the same bits. Cells that are not numbers read as 0.
      columns[k].push_back(std::strtod(row.at(at[k]).c_str(), nullptr));
    }
  }
  return columns;
}

/// Every value of the fit that the program's folder `out` holds.
void expect_same_fit(const fs::path& out, const maxtrait::FitResult& fit) {
  const json s = json::parse(slurp(out / "summary.json"));
  // The sites are matched by position, so their count must agree before the loop indexes the JSON.
  ASSERT_EQ(s["quadrats"].size(), fit.sites.size());
  for (std::size_t q = 0; q < fit.sites.size(); ++q) {
    const json& j = s["quadrats"][q];
    const maxtrait::SiteFit& site = fit.sites[q];
    const std::string what = "site " + site.site;
    // The site's name is compared where the summary holds text; a site that is not given by name
    // there is matched by its position alone.
    if (j["quadrat"].is_string()) EXPECT_EQ(j["quadrat"], site.site);
    // A site without multipliers has nulls in the summary but an empty vector in the interface, so
    // the two forms are matched by hand and not through `expect_bits`.
    if (j["multipliers"][0].is_null()) {
      EXPECT_TRUE(site.multipliers.empty()) << what;
    } else {
      expect_bits(j["multipliers"], site.multipliers, what + " multipliers");
    }
    expect_bits(j["D_term"], site.D_term, what + " D_term");
    expect_fit(j["full"], site.full, what + " full");
    // The reference fit must be missing on both sides or on neither; only then is the optional
    // dereferenced below.
    EXPECT_EQ(j["reference"].is_null(), !site.reference_fit) << what;
    if (site.reference_fit) expect_fit(j["reference"], *site.reference_fit, what + " reference");
    expect_information(j["information"], site.information, what + " information");
  }
  expect_bits(s["D"], fit.D, "D");
  expect_bits(s["r2"], fit.r2, "r2");
  expect_bits(s["mean_abs_multipliers"], fit.mean_abs, "mean_abs_multipliers");
  expect_information(s["information"], fit.information, "information");
  expect_statuses(s["fits"], fit.fits, "fits");
  expect_traits(s["model"]["given"], fit.given, "model.given");
  expect_traits(s["model"]["test"], fit.tested, "model.test");
  EXPECT_EQ(s["options"]["solver"],
            fit.options.solver == maxtrait::SolverKind::exact ? "exact" : "iterative");
  // Checks the options that the fit hands back: a tolerance belongs to the scaling solver and must
  // be absent for the exact one.
  EXPECT_EQ(fit.options.tolerance.has_value(), fit.options.solver == maxtrait::SolverKind::scaling);

  const auto fitted = csv_columns(out / "fitted.csv", {"predicted", "reference"});
  // fitted.csv lists its rows site after site, so joining the vectors of the sites in order puts
  // value k on data row k + 1.
  std::vector<double> predicted;
  std::vector<double> reference;
  for (const maxtrait::SiteFit& site : fit.sites) {
    predicted.insert(predicted.end(), site.fitted.begin(), site.fitted.end());
    reference.insert(reference.end(), site.reference.begin(), site.reference.end());
  }
  ASSERT_EQ(fitted[0].size(), predicted.size());
  for (std::size_t k = 0; k < predicted.size(); ++k) {
    EXPECT_EQ(bits(fitted[0][k]), bits(predicted[k])) << "fitted.csv predicted row " << k + 1;
    EXPECT_EQ(bits(fitted[1][k]), bits(reference[k])) << "fitted.csv reference row " << k + 1;
  }
}

void expect_same_test(const fs::path& out, const maxtrait::TestResult& test) {
  // A summary without a test yields null here, which the assert below turns into a plain failure
  // before any member is read.
  const json t = json::parse(slurp(out / "summary.json"))["test"];
  ASSERT_TRUE(t.is_object());
  EXPECT_EQ(t["runs"], test.runs);
  EXPECT_EQ(t["runs_done"], test.runs_done);
  EXPECT_EQ(t["stopped_early"], test.stopped_early);
  // Null in the file and an unset optional have to go together; the bounds are compared only when
  // there is an interval.
  EXPECT_EQ(t["interval"].is_null(), !test.interval);
  if (test.interval) {
    expect_bits(t["interval"][0], test.interval->lower, "interval[0]");
    expect_bits(t["interval"][1], test.interval->upper, "interval[1]");
  }
  // Compares the statistic of every run, not just the summary numbers, so a run drawn or ordered
  // differently is caught even where the p-value happens to agree.
  expect_bits(t["statistics"], test.statistics, "statistics");
  EXPECT_EQ(t["exceeding"], test.exceedances);
  EXPECT_EQ(t["at_least"], test.at_least);
  expect_bits(t["null_probability"], test.null_probability, "null_probability");
  expect_bits(t["p_value"], test.p_value, "p_value");
  expect_bits(t["limits"][0], test.limits.lower, "limits[0]");
  expect_bits(t["limits"][1], test.limits.upper, "limits[1]");
  // The file nests these under "fits" with shorter names, so a renamed key has to be changed here
  // as well as in the program.
  EXPECT_EQ(t["fits"]["count"], test.fit_count);
  EXPECT_EQ(t["fits"]["cap_reached"], test.fits_capped);
  expect_statuses(t["fits"]["statuses"], test.fits, "test.fits");
  expect_bits(t["fits"]["worst_constraint_error"], test.worst_constraint_error,
              "worst_constraint_error");
}

/// The warnings about how the fits ended, of those given.
std::vector<std::string> outcome_texts(const std::vector<std::string>& warnings) {
  // Warnings are picked by their wording and keep their order; others, such as those about the
  // input, are left out. A reworded warning that matches none of the phrases drops out of the
  // comparison, so the phrases must follow the text.
  std::vector<std::string> texts;
  for (const std::string& text : warnings) {
    if (text.find(" fits of the observed data ") != std::string::npos ||
        text.find(" fits of the permutation runs") != std::string::npos ||
        text.find(" lie on the edge of what the species can reach") != std::string::npos) {
      texts.push_back(text);
    }
  }
  return texts;
}

/// The warnings about how the fits ended of the program's folder `out`
/// are those of the interface, in order, each as the interface gives it
/// (the folder's own telling, after it, where its files leave multipliers
/// out); there are some when `some`.
void expect_same_outcome_warnings(const fs::path& out,
                                  const std::vector<const std::vector<maxtrait::Warning>*>& lists,
                                  bool some) {
  // Joins the lists in the order given, the fit's warnings before the test's, as the folder of a
  // test is expected to hold them.
  std::vector<std::string> given;
  for (const auto* list : lists) {
    for (const maxtrait::Warning& w : *list) {
      EXPECT_EQ(w.where, "") << w.text;
      given.push_back(w.text);
    }
  }
  const std::vector<std::string> ours = outcome_texts(given);
  const std::vector<std::string> folders =
      outcome_texts(json::parse(slurp(out / "summary.json"))["warnings"]);
  // Without this check two empty lists would match and the comparison would pass having compared
  // nothing.
  EXPECT_EQ(!folders.empty(), some) << out;
  ASSERT_EQ(ours.size(), folders.size()) << out;
  for (std::size_t k = 0; k < ours.size(); ++k) {
    EXPECT_TRUE(folders[k].starts_with(ours[k])) << folders[k] << "\nagainst\n" << ours[k];
    // The min keeps substr from throwing when the folder's text is shorter than ours, so the
    // failure is reported and the loop goes on.
    const std::string rest = folders[k].substr(std::min(ours[k].size(), folders[k].size()));
    EXPECT_TRUE(rest.empty() || rest.starts_with(" (their multipliers are left empty")) << rest;
  }
}

/// A study and model, the program's flags for them and the interface's.
struct Case {
  // Also serves as the name of the test instance and of its temporary folder, so it must be unique
  // and made of letters, digits and underscores.
  std::string name;
  std::vector<std::string> flags;       ///< inputs, model and fit options, without --out
  std::vector<std::string> test_flags;  ///< the test's options
  // A function and not a ready study, because the tables it reads are written to a temporary
  // folder only once the test runs, after the cases have been built.
  std::function<maxtrait::Study(const fs::path& dir)> study;
  maxtrait::Model model;
  maxtrait::FitOptions fit;
  maxtrait::TestOptions test;
  bool outcome_warnings = false;  ///< the program warns of how fits ended
};

// GoogleTest finds this by its name and prints the case with it, in place of a dump of the bytes
// of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
  const std::string traits25 = data_file("e2e/permutation-25/traits.txt");
  const std::string abund25 = data_file("e2e/permutation-25/abund.txt");
  // Captures the paths by value, since the function is kept in the cases and called long after
  // `cases` has returned.
  const auto numbers25 = [=](const fs::path&) {
    return maxtrait::Study::read(traits25, abund25, false);
  };
  std::vector<Case> all;
  {
    Case c{"numbers_scaling_per_quadrat",
           {"--traits", traits25, "--trait-count", "3", "--abundance", abund25, "--test", "3",
            "--given", "1,2", "--tolerance", "1e-6"},
           {"--runs", "25", "--permute", "per-quadrat"},
           numbers25,
           {{3}, {1, 2}},
           {},
           {}};
    // The flags above and these fields say the same thing twice and must be changed together. The
    // option is a float, so it is written 1e-6F to be the value the program gets from "1e-6".
    c.fit.tolerance = 1e-6F;
    c.test.runs = 25;
    c.test.permute = maxtrait::PermuteScheme::per_quadrat;
    all.push_back(c);
  }
  {
    Case c{"numbers_exact_early_stop",
           {"--traits", traits25, "--trait-count", "3", "--abundance", abund25, "--test", "2",
            "--given", "1", "--solver", "exact"},
           {"--runs", "300", "--seed", "11", "--stop-early", "--alpha", "0.3"},
           numbers25,
           {{2}, {1}},
           {},
           {}};
    c.fit.solver = maxtrait::SolverKind::exact;
    c.test.runs = 300;
    c.test.seed = 11;
    // A level of 0.3 gives the test a chance to stop before its 300 runs; `stopped_early`,
    // `runs_done` and the interval are then compared with the program's.
    c.test.stop_early_alpha = 0.3;
    all.push_back(c);
  }
  {
    const std::string traits = data_file("parallel/iteration-cap/traits.txt");
    const std::string abund = data_file("parallel/iteration-cap/abund.txt");
    Case c{"numbers_pass_cap",
           {"--traits", traits, "--trait-count", "2", "--abundance", abund, "--test", "2",
            "--given", "1", "--tolerance", "0", "--max-passes", "40"},
           {"--runs", "12"},
           [=](const fs::path&) { return maxtrait::Study::read(traits, abund, false); },
           {{2}, {1}},
           {},
           {}};
    // With a tolerance of 0 and 40 passes, fits end at the cap instead of converging, which is why
    // this case expects outcome warnings.
    c.fit.tolerance = 0.0F;
    c.fit.max_passes = 40;
    c.test.runs = 12;
    c.outcome_warnings = true;
    all.push_back(c);
  }
  {
    Case c{"tables_exact_a_site_on_the_edge",
           {"--traits", "traits.csv", "--community", "community-edge.csv", "--test", "height",
            "--given", "SLA", "--solver", "exact"},
           {"--runs", "15"},
           [](const fs::path& dir) {
             return maxtrait::Study::read((dir / "traits.csv").string(),
                                          (dir / "community-edge.csv").string(), true);
           },
           {{std::string("height")}, {std::string("SLA")}},
           {},
           {}};
    c.fit.solver = maxtrait::SolverKind::exact;
    c.test.runs = 15;
    // The community table of this case has a site on the edge of what its species can reach, so
    // warnings about how fits ended are expected here too.
    c.outcome_warnings = true;
    all.push_back(c);
  }
  {
    Case c{"tables_names_strata_mean_prior",
           {"--traits", "traits.csv", "--community", "community.csv", "--prior", "mean", "--test",
            "height,seed mass", "--given", "SLA"},
           {"--runs", "40", "--seed", "5", "--strata", "strata.csv"},
           [](const fs::path& dir) {
             return maxtrait::Study::read((dir / "traits.csv").string(),
                                          (dir / "community.csv").string(), true, false,
                                          maxtrait::PriorKind::mean);
           },
           {{std::string("height"), std::string("seed mass")}, {std::string("SLA")}},
           {},
           {}};
    c.test.runs = 40;
    c.test.seed = 5;
    // Strata 0, 1, 2, 0, 1, 2 and so on for 12 species. They must group the species as strata.csv
    // does, or the runs permute differently and the statistics part ways.
    for (std::int32_t i = 0; i < 12; ++i) c.test.strata.push_back(i % 3);
    all.push_back(c);
  }
  {
    // Mixes a trait by name with one by number: column 3 here has to be the "seed mass" of the
    // flags.
    Case c{"a_table_of_more_traits_than_a_model",
           {"--traits", "traits-wide.csv", "--community", "community.csv", "--test",
            "extra 29,seed mass", "--given", "height"},
           {"--runs", "20"},
           [](const fs::path& dir) {
             return maxtrait::Study::read((dir / "traits-wide.csv").string(),
                                          (dir / "community.csv").string(), true);
           },
           {{std::string("extra 29"), 3}, {std::string("height")}},
           {},
           {}};
    c.test.runs = 20;
    all.push_back(c);
  }
  return all;
}

class ApiMatchesProgram : public testing::TestWithParam<Case> {};

TEST_P(ApiMatchesProgram, EveryValueToTheBitOnAnyThreadCount) {
  const Case& c = GetParam();
  const TempFolder work("api-" + c.name);
  write_tables(work.path());
  // Both commands are run because the folder of a test also holds the fit, and it must be the same
  // fit as the one `fit` writes.
  for (const char* command : {"fit", "test"}) {
    std::vector<std::string> arguments{command};
    arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
    if (arguments.front() == "test") {
      arguments.insert(arguments.end(), c.test_flags.begin(), c.test_flags.end());
    }
    // The program uses 2 threads and the interface 1 and 3 below, so equal bits cover three thread
    // counts. The output folder is relative and resolves in the work folder, where the child runs.
    arguments.insert(arguments.end(), {"--threads", "2", "--no-plots", "--quiet", "--out",
                                       std::string(command) + "-out"});
    const Ran ran = run_program(work.path(), arguments);
    // Stops here with the program's own error text; without its folders the JSON parsing below
    // could only fail less clearly.
    ASSERT_EQ(ran.status, 0) << ran.err;
  }
  const maxtrait::Study study = c.study(work.path());
  for (const std::int32_t threads : {1, 3}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    maxtrait::FitOptions options = c.fit;
    options.threads = threads;
    const maxtrait::FitResult fit = maxtrait::fit(study, c.model, options);
    expect_same_fit(work / "fit-out", fit);
    expect_same_fit(work / "test-out", fit);
    const maxtrait::TestResult test = maxtrait::test(study, c.model, fit, c.test);
    expect_same_test(work / "test-out", test);
    expect_same_outcome_warnings(work / "fit-out", {&fit.warnings}, c.outcome_warnings);
    // A test's folder repeats the warnings of the fit and adds those of the permutation runs, so
    // both lists are handed over in that order.
    expect_same_outcome_warnings(work / "test-out", {&fit.warnings, &test.warnings},
                                 c.outcome_warnings);
  }
}

// GoogleTest registers the cases under the names this function returns.
INSTANTIATE_TEST_SUITE_P(Cases, ApiMatchesProgram, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

/// The program and the interface refuse the same model or options with
/// the same line and status.
struct Refused {
  std::string name;
  std::vector<std::string> flags;  ///< after fit --traits --community
  maxtrait::Model model;
  maxtrait::FitOptions options;
};

void PrintTo(const Refused& r, std::ostream* os) { *os << r.name; }

class RefusedAsByTheProgram : public testing::TestWithParam<Refused> {};

TEST_P(RefusedAsByTheProgram, SameLineAndStatus) {
  const Refused& r = GetParam();
  const TempFolder work("api-refused");
  write_tables(work.path());
  std::vector<std::string> arguments{"fit", "--traits", "traits.csv", "--community",
                                     "community.csv"};
  arguments.insert(arguments.end(), r.flags.begin(), r.flags.end());
  arguments.insert(arguments.end(), {"--out", "out"});
  const Ran ran = run_program(work.path(), arguments);
  // Reading the tables must succeed: the refusal is expected from the fit, so an error here would
  // escape `error_of` and fail the test.
  const maxtrait::Study study = maxtrait::Study::read((work / "traits.csv").string(),
                                                      (work / "community.csv").string(), true);
  const maxtrait::Error error = error_of([&] { maxtrait::fit(study, r.model, r.options); });
  EXPECT_EQ(error.line(), error_line(ran.err));
  EXPECT_EQ(error.status(), ran.status);
  // Checked against the literal as well, since two equal but wrong statuses would pass the line
  // before.
  EXPECT_EQ(error.status(), 2);
  EXPECT_STREQ(error.what(), error.line().c_str());
}

maxtrait::FitOptions exact_with_tolerance() {
  maxtrait::FitOptions options;
  options.solver = maxtrait::SolverKind::exact;
  options.tolerance = 1e-6F;
  return options;
}

// "sla" differs from the column SLA in case alone and must not match it. Columns count from 1, so
// 2 is height and "SLA,1" is one trait named in two ways. The last row gives a tolerance that
// would suit the scaling solver but is refused beside the exact one.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedAsByTheProgram,
    testing::Values(
        Refused{"unknown_name_with_a_suggestion", {"--test", "sla"}, {{std::string("sla")}, {}}},
        Refused{"a_number_beyond_the_traits", {"--test", "7"}, {{7}, {}}},
        Refused{"tested_and_given",
                {"--test", "height", "--given", "2"},
                {{std::string("height")}, {2}}},
        Refused{"named_twice", {"--test", "SLA,1"}, {{std::string("SLA"), 1}, {}}},
        Refused{"a_constant_trait", {"--test", "constant"}, {{std::string("constant")}, {}}},
        Refused{"exact_solver_with_a_tolerance",
                {"--test", "SLA", "--solver", "exact", "--tolerance", "1e-6"},
                {{std::string("SLA")}, {}},
                exact_with_tolerance()}),
    [](const testing::TestParamInfo<Refused>& info) { return info.param.name; });

TEST(StudyErrors, ANegativeAbundanceIsTheReadersErrorFromTablesAndFromArrays) {
  const TempFolder work("api-negative");
  {
    // The streams are temporaries, closed at the end of their statements, so both files are
    // complete before the program starts.
    std::ofstream(work / "t.csv") << "species,SLA,height\na,1,2\nb,3,5\nc,2,2\n";
    std::ofstream(work / "c.csv") << "site,a,b,c\ns1,1,2,3\ns2,1,-2,3\n";
  }
  const Ran ran = run_program(work.path(), {"fit", "--traits", "t.csv", "--community", "c.csv",
                                            "--test", "SLA", "--out", "out"});
  // The same tables go through the reader in this process, with the full path in place of the
  // relative one given to the program.
  const maxtrait::Error read = error_of(
      [&] { maxtrait::Study::read((work / "t.csv").string(), (work / "c.csv").string(), true); });
  EXPECT_EQ(read.status(), 1);
  EXPECT_EQ(read.status(), ran.status);
  // The program names the file as given, relative to its folder.
  EXPECT_EQ(read.line(), "*ERR* MT-16 community table " + (work / "c.csv").string() +
                             " line 3 column 3: \"-2\" is a negative abundance");
  EXPECT_EQ(error_line(ran.err),
            "*ERR* MT-16 community table c.csv line 3 column 3: \"-2\" is a negative abundance");

  // The same -2 sits at index 4 of the abundances. With 3 species per site that is site index 1
  // and species index 1, "b" at "s2", which the message names in place of a line and column.
  const maxtrait::Error made = error_of([] {
    maxtrait::Study::from_data(
        {{"a", "b", "c"}, {"SLA"}, {1, 3, 2}, {"s1", "s2"}, {1, 2, 3, 1, -2, 3}});
  });
  EXPECT_EQ(made.status(), 1);
  EXPECT_EQ(made.line(),
            "*ERR* MT-16 study data, abundance of species \"b\" at site \"s2\": \"-2\" is a "
            "negative abundance");
}

TEST(Calls, OnDistinctObjectsRunAtOnceAndGiveTheBitsOfOneAtATime) {
  const maxtrait::Study study = study25();
  const maxtrait::Model model{{3}, {1, 2}};
  maxtrait::TestOptions options;
  options.runs = 30;
  const maxtrait::FitResult fit = maxtrait::fit(study, model);
  const maxtrait::TestResult alone = maxtrait::test(study, model, fit, options);
  // Sized before the threads start, so each one writes its own element and the vector does not
  // reallocate under them.
  std::vector<maxtrait::TestResult> results(4);
  std::vector<std::thread> callers;
  for (std::size_t k = 0; k < results.size(); ++k) {
    // `k` is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because all threads are joined before those objects go out of scope.
    callers.emplace_back([&, k] {
      maxtrait::FitOptions fit_options;
      fit_options.threads = 2;
      const maxtrait::FitResult own = maxtrait::fit(study, model, fit_options);
      // Built inside the thread that calls the test, since the calling thread is what a recorder
      // compares its calls with.
      Recorder recorder(1 << 30);
      // Callers 0 and 2 run with an observer and 1 and 3 without, so observed and unobserved tests
      // overlap in time.
      results[k] = maxtrait::test(study, model, own, options, k % 2 == 0 ? &recorder : nullptr);
    });
  }
  // The joins come before any result is read; the comparisons then run on the main thread alone.
  for (std::thread& caller : callers) caller.join();
  for (const maxtrait::TestResult& result : results) {
    EXPECT_EQ(result.statistics, alone.statistics);
    EXPECT_EQ(bits(result.p_value), bits(alone.p_value));
  }
}

}  // namespace
