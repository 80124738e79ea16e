// The machine-readable outputs of a batch run: summary.json and the tidy CSV
// files written from a hand-made sequence of observer events, their values
// bit for bit, their temporaries, and the warnings they give.
#include "runfolder/writer.h"

#include <sys/file.h>
#include <unistd.h>

#include <any>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analysis/run_observer.h"
#include "batch/diagnostics.h"
#include "batch/folder_record.h"
#include "maxent/solver.h"
#include "runfolder/csv.h"
#include "runfolder/names.h"
#include "support/folder_files.h"
#include "support/run_stop_capture.h"
#include "support/temp_folder.h"
#include "textio/file_calls.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using analysis::FitSummary;

// The digest expected of each file that these tests fill with the three letters abc: the traits
// file, its copy under a Latin-1 name and the prior file.
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// A million 'a': many blocks of the streamed digest.
constexpr const char* kMillionA =
    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

// What the outputs are told about one quadrat. The multipliers hold lambda0 first and then one
// value for each model trait, so their number is one more than that of model_traits; the
// probability lists hold one value for each state.
struct Quadrat {
  std::int32_t position;
  float number;
  std::vector<float> multipliers;
  FitSummary reference;
  FitSummary full;
  double D_term;
  std::vector<float> observed;
  std::vector<double> predicted;
  std::vector<double> reference_predicted;
  std::vector<double> prior = {};  ///< uniform when left empty
};

/// The events of one run, sent by drive() in the order a run sends them.
struct Scenario {
  // The defaults make a full test of 3 states, 2 quadrats and 3 runs. Tests copy them and change
  // single fields, and many expected numbers below are worked out from these values, so a change
  // here reaches most of the file.
  batch::Command command = batch::Command::test;
  std::int32_t S = 3;
  std::vector<std::int32_t> model_traits{2, 4};  // trait 2 given, trait 4 tested
  std::int32_t C = 1;
  /// By model trait: the scaling of the traits, standard deviations 2 and
  /// 0.5 for traits 2 and 4.
  std::vector<float> shifts{-1.5F, 0.0F};
  // Each divisor is the square of its standard deviation: 4 goes with 2 and 0.25 with 0.5.
  // Dividing a multiplier of 2 by the divisor itself would give 0.5 per standard deviation where 1
  // is expected.
  std::vector<float> divisors{4.0F, 0.25F};
  // The values are picked to show slips in writing: 17 is a whole number and 2.5 is not, 1e-45F is
  // the smallest float above zero, and 1.0 / 3 has no short decimal form. Both quadrats carry a
  // prior of their own that isn't uniform.
  std::vector<Quadrat> quadrats{
      {1,
       17.0F,
       {0.1F, -1.25F, 3e-8F},
       {12, false, 2e-7},
       {40, false, 5e-7},
       0.1,
       {0.5F, 0.25F, 0.25F},
       {0.1, 1.0 / 3, 0.5666666666666667},
       {1.0 / 3, 1.0 / 3, 1.0 / 3},
       {0.25, 0.25, 0.5}},
      {2,
       2.5F,
       {-0.7F, 2.0F, 1e-45F},
       {3, false, 0.0},
       {977, false, 4.4e-9},
       1.0 / 3,
       {0.2F, 0.3F, 0.5F},
       {0.25, 0.25, 0.5},
       {0.3, 0.3, 0.4},
       {0.5, 0.25, 0.25}},
  };
  float D = 0.37F;
  std::vector<float> mean_abs{0.4F, 1.625F, 1.5e-8F};
  float r2 = 0.985F;
  numeric::PermLimits limits{0.037F, 0.0631F};
  // Against D = 0.37 just the second of these lies above, which is what the counts in summary
  // below say.
  std::vector<float> statistics{0.2F, 0.45F, 0.1F};
  /// By run, the permuted fit of each quadrat.
  std::vector<std::vector<FitSummary>> permuted{{{30, false, 1e-7}, {31, false, 2e-7}},
                                                {{32, false, 3e-7}, {33, false, 6e-7}},
                                                {{34, false, 5e-7}, {35, false, 4e-7}}};
  // Sent to the outputs as it stands, not worked out by drive, so it has to agree with statistics
  // and D: 1 of 3 runs above gives 1/3 as the null probability, and (1 + 1) / (3 + 1) = 0.5 as the
  // p-value. A test that changes the statistics leaves these numbers as they are.
  analysis::TestSummary summary{3, 1.0F, 1.0F / 3, 3, false, std::nullopt, 1, 0.5};
};

/// The information of a quadrat worked out here with the C library's log.
struct Expected {
  double prior = 0, reference = 0, full = 0;
};
// Adds up a * ln(a / p) over the states, once for each of the prior, the reference and the full
// prediction. For the first quadrat and its prior this is 0.5 ln 2 + 0.25 ln 1 + 0.25 ln 0.5,
// about 0.173. The quadrat must have its prior filled in, as an empty one is indexed here all the
// same.
Expected expected_information(const Quadrat& q) {
  Expected e;
  for (std::size_t j = 0; j < q.observed.size(); ++j) {
    const double a = q.observed[j];
    // A state that was not observed adds nothing. Without this step 0 * log(0) would be NaN and
    // spoil the sum.
    if (a <= 0) continue;
    e.prior += a * std::log(a / q.prior[j]);
    e.reference += a * std::log(a / q.reference_predicted[j]);
    e.full += a * std::log(a / q.predicted[j]);
  }
  return e;
}

/// Hands `s` to `o` as the engine does: with `prepared`, every quadrat's
/// rows are made beforehand (prepare_quadrat), as side by side, and handed
/// back in order; without, each quadrat_fitted makes its own.
void drive(analysis::RunObserver& o, const Scenario& s, bool prepared = true) {
  const bool testing = s.command == batch::Command::test;
  // The limits of a test are sent before the observed fit starts; a fit has none.
  if (testing) o.limits(s.limits);
  o.observed_fit_started({s.S, static_cast<std::int32_t>(s.quadrats.size()), s.model_traits, s.C,
                          !testing, 1e-8F, s.shifts, s.divisors});
  std::vector<std::vector<double>> priors;
  for (const Quadrat& q : s.quadrats) {
    // An empty prior becomes the uniform one, 1/S for each state, so with 3 states each gets 1/3.
    // Tests that don't care about the prior can leave it out.
    priors.push_back(q.prior.empty()
                         ? std::vector<double>(q.observed.size(), 1.0 / static_cast<double>(s.S))
                         : q.prior);
  }
  std::vector<analysis::QuadratResult> results;
  for (std::size_t i = 0; i < s.quadrats.size(); ++i) {
    const Quadrat& q = s.quadrats[i];
    results.push_back({q.position,
                       q.number,
                       q.multipliers,
                       q.reference,
                       q.full,
                       q.D_term,
                       q.observed,
                       priors[i],
                       q.predicted,
                       q.reference_predicted,
                       {},
                       {}});
  }
  // Sized once and not grown afterwards, because each result keeps the address of its element
  // until it has been handed over.
  std::vector<std::any> made(results.size());
  if (prepared) {
    // All quadrats are prepared before the first one is handed over, so the outputs must not rely
    // on the two calls taking turns. What comes back is a std::any that is passed on unread.
    for (std::size_t i = 0; i < results.size(); ++i) made[i] = o.prepare_quadrat(results[i]);
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Set just when rows were prepared; otherwise the result keeps its initial empty member, and
    // quadrat_fitted makes the rows itself.
    if (prepared) results[i].prepared = &made[i];
    o.quadrat_fitted(results[i]);
  }
  o.observed_fit_done({s.D, s.mean_abs});
  o.goodness_of_fit(s.r2);
  // A fit ends with its goodness of fit; the events below belong to a test.
  if (!testing) return;
  o.test_started(static_cast<std::int32_t>(s.statistics.size()));
  for (std::size_t r = 0; r < s.statistics.size(); ++r) {
    // Runs and quadrats are counted from 1 in the events and from 0 in the vectors here.
    const auto run = static_cast<std::int32_t>(r + 1);
    for (std::size_t q = 0; q < s.permuted[r].size(); ++q) {
      o.permuted_fit(run, static_cast<std::int32_t>(q + 1), s.permuted[r][q]);
    }
    // A run is closed after the fits of all its quadrats, with the statistic that becomes its row
    // in runs.csv.
    o.run_done(run, s.statistics[r]);
  }
  o.test_done(s.summary);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Compares doubles by their 64 bits. Ordinary equality would take -0.0 for 0.0, and one of the
// awkward numbers below is a negative zero.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

/// `j` is a number that reads back to exactly `expected`.
void expect_number(const Json& j, double expected, const std::string& what) {
  // Values that are not finite are written as null, and reading a double from null would throw;
  // the ASSERT leaves this helper with the text of the value instead.
  ASSERT_TRUE(j.is_number()) << what << " is " << j.dump();
  EXPECT_EQ(bits(j.get<double>()), bits(expected)) << what << " is " << j.dump();
}

// Splits at each comma and knows nothing of quotes, which is enough for the runs in this file
// whose tables are read back, as they have no names.
std::vector<std::vector<std::string>> csv_rows(const fs::path& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(slurp(path));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
      const auto comma = line.find(',', start);
      // At the last field comma is npos; the length is then larger than what remains and substr
      // stops at the end of the line. A line "2," gives "2" and an empty field, which is how a
      // value left out shows up.
      fields.push_back(line.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    rows.push_back(std::move(fields));
  }
  return rows;
}

/// `field` is the text of a number that reads back to exactly `expected`.
void expect_field(const std::string& field, double expected, const std::string& what) {
  // Begins as NaN, so a field that holds no number can't pass for an expected value by chance.
  double read = std::nan("");
  const auto end = std::from_chars(field.data(), field.data() + field.size(), read);
  // The number must reach the end of the field. from_chars takes neither leading blanks nor a plus
  // sign and doesn't depend on the locale, so this is a strict check of the text.
  EXPECT_TRUE(end.ec == std::errc() && end.ptr == field.data() + field.size())
      << what << ": " << field;
  EXPECT_EQ(bits(read), bits(expected)) << what << ": " << field;
}

class OutputsTest : public ::testing::Test {
 protected:
  // Makes the output folder and the two input files on the disk, as the outputs take the SHA-256
  // of the inputs from the files themselves. The options describe the same test as the default
  // Scenario: trait 4 tested given trait 2, in 3 runs.
  OutputsTest() : diagnostics_(err_, false) {
    fs::create_directory(out_dir_);
    write_file(folder_ / "traits.txt", "abc");
    write_file(folder_ / "abund.txt", std::string(1000000, 'a'));
    options_.command = batch::Command::test;
    options_.traits_file = (folder_ / "traits.txt").string();
    options_.trait_count = 4;
    options_.abundance_file = (folder_ / "abund.txt").string();
    options_.test = {4};
    options_.given = {2};
    options_.runs = 3;
    options_.seed = 12345;
    options_.out = out_dir_.string();
    // Stands for the command line that summary.json records. Index 3 is the traits file, which the
    // test of text that isn't UTF-8 replaces.
    options_.arguments = {"maxtrait",           "test",  "--traits",
                          options_.traits_file, "--out", options_.out};
  }

  static void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  runfolder::RunDescription description() const {
    using namespace std::chrono;
    // The start is a fixed time in UTC, so that its text can be compared whole. The elapsed time
    // counts from steady_clock::now(), which changes from run to run, so it is just checked to be
    // at least 0.
    return {"9.8.7",
            "abc123def456",
            "AVX2",
            3,
            sys_days{year{2026} / 12 / 23} + hours{22} + minutes{49} + seconds{48},
            steady_clock::now()};
  }

  /// Runs `s` through a fresh Outputs and finishes it.
  void run(const Scenario& s) {
    // The scenario decides the command, so that the plan made from the options and the events sent
    // by drive agree on whether there is a test.
    options_.command = s.command;
    runfolder::Outputs outputs(out_dir_, batch::run_plan(options_, batch::fit_options_of(options_)),
                               diagnostics_);
    drive(outputs, s);
    // The files are put in place by finish; the text summary is asked for afterwards, when the
    // warnings it counts have been given.
    outputs.finish(description());
    std::ostringstream text;
    outputs.write_summary(text);
    summary_text_ = text.str();
  }

  // Reads the file from the disk at each call, so it shows what was written and not what Outputs
  // holds in memory. Text that is no valid JSON makes parse throw.
  Json summary() const { return Json::parse(slurp(out_dir_ / "summary.json")); }

  std::vector<std::string> warnings_with(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& w : diagnostics_.warnings()) {
      if (w.find(part) != std::string::npos) found.push_back(w);
    }
    return found;
  }

  // The order of these members matters, as they are made from top to bottom: out_dir_ is a path
  // within folder_, and diagnostics_ is given err_. The folder is removed last, after the members
  // that were made from it.
  TempFolder folder_{"outputs"};
  fs::path out_dir_ = folder_ / "out";
  std::ostringstream err_;
  batch::Diagnostics diagnostics_;
  batch::BatchOptions options_;
  std::string summary_text_;
};

// Drives the default scenario through the outputs and compares the parsed summary.json with it
// member by member; numbers taken from the events must come back with the same bits.
TEST_F(OutputsTest, SummaryHoldsEveryValueBitForBit) {
  const Scenario s;
  run(s);
  const Json j = summary();

  // The ordered JSON type gives the members in the order of the file, so this pins their order as
  // well as their names.
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema",
                                            "version",
                                            "commit",
                                            "command",
                                            "options",
                                            "threads",
                                            "ranks",
                                            "instruction_set",
                                            "started",
                                            "elapsed_seconds",
                                            "inputs",
                                            "S",
                                            "Q",
                                            "lines",
                                            "model",
                                            "quadrats",
                                            "information",
                                            "fits",
                                            "mean_abs_multipliers",
                                            "r2",
                                            "D",
                                            "test",
                                            "warnings",
                                            "files"}));
  EXPECT_EQ(j["schema"], runfolder::kSummarySchema);
  EXPECT_EQ(j["version"], "9.8.7");
  EXPECT_EQ(j["commit"], "abc123def456");
  EXPECT_EQ(j["command"], Json(options_.arguments));
  const Json options = Json::parse(R"({"traits": null, "trait_count": 4, "abundance": null,
      "community": null, "format": null, "relative": false, "prior": null,
      "quadrats": null, "test": [4], "given": [2], "solver": "iterative", "tolerance": null,
      "max_passes": 100000, "runs": 3, "seed": 12345, "permute": "per-run", "strata": null,
      "stop_early": false, "alpha": null,
      "checkpoint": null, "checkpoint_every": null, "threads": null, "out": null,
      "overwrite": false, "quiet": false, "progress": "auto"})");
  // The paths change with the temporary folder and the tolerance is compared by its bits, so these
  // are checked singly and then set to null. The rest is compared as one object, where an option
  // that is added, missing or renamed fails the test.
  Json written = j["options"];
  // The tolerance is a float, so the double in the file is 1e-8F widened, which differs from the
  // double 1e-8.
  expect_number(written["tolerance"], static_cast<double>(1e-8F), "options.tolerance");
  written["tolerance"] = nullptr;
  EXPECT_EQ(written["traits"], options_.traits_file);
  EXPECT_EQ(written["abundance"], options_.abundance_file);
  EXPECT_EQ(written["out"], options_.out);
  written["traits"] = written["abundance"] = written["out"] = nullptr;
  EXPECT_EQ(written, options);
  EXPECT_EQ(j["threads"], 3);
  EXPECT_EQ(j["instruction_set"], "AVX2");
  EXPECT_EQ(j["started"], "2026-12-23T22:49:48Z");
  EXPECT_TRUE(j["elapsed_seconds"].is_number_float());
  EXPECT_GE(j["elapsed_seconds"].get<double>(), 0.0);
  // The paths are put into the JSON text as they are, which works as long as the temporary
  // folder's path has no quote or backslash in it. The order is fixed: traits first, then
  // abundance.
  EXPECT_EQ(j["inputs"],
            Json::parse(R"([{"role": "traits", "path": ")" + options_.traits_file +
                        R"(", "format": "numbers", "sha256": ")" + kAbc +
                        R"("}, {"role": "abundance", "path": ")" + options_.abundance_file +
                        R"(", "format": "numbers", "sha256": ")" + kMillionA + R"("}])"));
  EXPECT_EQ(j["S"], 3);
  EXPECT_EQ(j["Q"], 2);
  // One line for each state of each quadrat: 3 x 2.
  EXPECT_EQ(j["lines"], 6);
  EXPECT_EQ(j["model"],
            Json::parse(R"({"given": [{"column": 2, "name": null, "shift": -1.5, "divisor": 4.0}],
                            "test": [{"column": 4, "name": null, "shift": 0.0, "divisor": 0.25}]})"));

  ASSERT_EQ(j["quadrats"].size(), s.quadrats.size());
  // Sums the parts over the quadrats. The share for the whole run must come from these totals and
  // not from the mean of the quadrats' shares, which would give each quadrat the same weight.
  Expected total;
  for (std::size_t q = 0; q < s.quadrats.size(); ++q) {
    const Quadrat& in = s.quadrats[q];
    const Json& out = j["quadrats"][q];
    const std::string at = "quadrat " + std::to_string(q);
    EXPECT_EQ(out["position"], in.position);
    expect_number(out["quadrat"], static_cast<double>(in.number), at);
    // 17 is a whole number, 2.5 none.
    EXPECT_EQ(out["quadrat"].is_number_integer(), in.number == 17.0F) << at;
    ASSERT_EQ(out["multipliers"].size(), in.multipliers.size()) << at;
    for (std::size_t i = 0; i < in.multipliers.size(); ++i) {
      expect_number(out["multipliers"][i], static_cast<double>(in.multipliers[i]), at);
    }
    for (const auto& [name, fit] : {std::pair{"reference", in.reference}, {"full", in.full}}) {
      EXPECT_EQ(out[name]["passes"], fit.passes) << at << name;
      EXPECT_EQ(out[name]["cap_reached"], fit.cap_reached) << at << name;
      expect_number(out[name]["constraint_error"], fit.constraint_error, at + name);
    }
    expect_number(out["D_term"], in.D_term, at);
    const Expected e = expected_information(in);
    total.prior += e.prior;
    total.reference += e.reference;
    total.full += e.full;
    const Json& info = out["information"];
    // The information is worked out a second time here with std::log, so it is compared within a
    // small distance; the values above are passed on as they are and must match bit for bit.
    EXPECT_NEAR(info["prior"].get<double>(), e.prior, 1e-15) << at;
    EXPECT_NEAR(info["reference"].get<double>(), e.reference, 1e-15) << at;
    EXPECT_NEAR(info["full"].get<double>(), e.full, 1e-15) << at;
    EXPECT_NEAR(info["share_tested"].get<double>(), (e.reference - e.full) / e.prior, 1e-14) << at;
  }
  EXPECT_NEAR(j["information"]["full"].get<double>(), total.full, 1e-15);
  EXPECT_NEAR(j["information"]["share_model"].get<double>(), 1 - total.full / total.prior, 1e-14);
  // 0.1F is written as its own double, not as 0.1.
  EXPECT_NE(bits(j["quadrats"][0]["multipliers"][0].get<double>()), bits(0.1));
  // Again lambda0 comes first, then traits 2 and 4.
  for (std::size_t i = 0; i < s.mean_abs.size(); ++i) {
    expect_number(j["mean_abs_multipliers"][i], static_cast<double>(s.mean_abs[i]), "mean_abs");
  }
  expect_number(j["r2"], static_cast<double>(s.r2), "r2");
  expect_number(j["D"], static_cast<double>(s.D), "D");

  const Json& t = j["test"];
  EXPECT_EQ(t["runs"], 3);
  EXPECT_EQ(t["runs_done"], 3);
  EXPECT_EQ(t["seed"], 12345);
  ASSERT_EQ(t["statistics"].size(), 3U);
  for (std::size_t r = 0; r < 3; ++r) {
    expect_number(t["statistics"][r], static_cast<double>(s.statistics[r]), "statistic");
  }
  // The count arrives as the float 1.0F and must be written as a whole number, 1 and not 1.0.
  EXPECT_TRUE(t["exceeding"].is_number_integer()) << t["exceeding"];
  EXPECT_EQ(t["exceeding"], 1);
  expect_number(t["null_probability"], static_cast<double>(1.0F / 3), "null_probability");
  EXPECT_EQ(t["at_least"], 1);
  expect_number(t["p_value"], 0.5, "p_value");
  expect_number(t["limits"][0], static_cast<double>(s.limits.lower), "lower limit");
  expect_number(t["limits"][1], static_cast<double>(s.limits.upper), "upper limit");
  // 3 runs of 2 quadrats make 6 fits. The worst error is that of run 2's second quadrat, 6e-7; the
  // observed fits are not counted here.
  EXPECT_EQ(t["fits"]["count"], 6);
  EXPECT_EQ(t["fits"]["cap_reached"], 0);
  expect_number(t["fits"]["worst_constraint_error"], 6e-7, "worst");
  EXPECT_EQ(j["warnings"], Json::array());
  EXPECT_TRUE(diagnostics_.warnings().empty()) << err_.str();

  // The text for people gives floats in their short form, 0.985 and 0.33333334, where summary.json
  // holds the widened double. It tells both shares: the p-value counts runs at or above D and adds
  // one above and below the line, the null probability counts those strictly above.
  EXPECT_EQ(summary_text_,
            "S = 3 states, Q = 2 quadrats\n"
            "model: given trait 2; tested trait 4\n"
            "R2 = 0.985, D = 0.37\n"
            "p-value = 0.5 = (1 + 1) / (3 + 1): 1 of 3 runs at or above D\n"
            "null probability = 0.33333334 from 3 runs: the share strictly above D, as the "
            "dialogue gives it\n"
            "95 % limits for 3 runs: 0.037 to 0.0631, how far an estimated p may stray around a "
            "true p of 0.05 (not a confidence interval for this p)\n"
            "warnings: 0\n"
            "outputs in " +
                options_.out + "\n");
}

TEST_F(OutputsTest, CsvFilesHoldOneRowPerValue) {
  const Scenario s;
  run(s);
  using Rows = std::vector<std::vector<std::string>>;
  const Rows multipliers = csv_rows(out_dir_ / "multipliers.csv");
  // A header and 3 multipliers for each of 2 quadrats. The size is asserted because the rows are
  // indexed directly below.
  ASSERT_EQ(multipliers.size(), 7U);
  EXPECT_EQ(multipliers[0], (std::vector<std::string>{"position", "quadrat", "trait", "multiplier",
                                                      "multiplier_per_sd"}));
  // Known texts: the quadrat numbers, and 0.1F as its exact double; per
  // standard deviation, lambda0 is itself, trait 2's multiplier (2) is
  // halved and trait 4's (1e-45F) doubled.
  EXPECT_EQ(multipliers[1], (std::vector<std::string>{"1", "17", "0", "0.10000000149011612",
                                                      "0.10000000149011612"}));
  EXPECT_EQ(multipliers[5], (std::vector<std::string>{"2", "2.5", "2", "2", "1"}));
  EXPECT_EQ(multipliers[6], (std::vector<std::string>{"2", "2.5", "4", "1.401298464324817e-45",
                                                      "2.802596928649634e-45"}));
  const double sd[] = {1.0, 2.0, 0.5};  // lambda0 is on no scale
  for (std::size_t q = 0; q < 2; ++q) {
    for (std::size_t i = 0; i < 3; ++i) {
      // Row 0 is the header and each quadrat takes three rows in turn: the last multiplier of the
      // second quadrat, q = 1 and i = 2, is row 6.
      const auto& row = multipliers[1 + 3 * q + i];
      EXPECT_EQ(row[0], std::to_string(q + 1));
      EXPECT_EQ(row[2], (std::vector<std::string>{"0", "2", "4"})[i]);
      const auto lambda = static_cast<double>(s.quadrats[q].multipliers[i]);
      expect_field(row[3], lambda, "multiplier");
      expect_field(row[4], lambda / sd[i], "multiplier_per_sd");
    }
  }

  const Rows fitted = csv_rows(out_dir_ / "fitted.csv");
  ASSERT_EQ(fitted.size(), 7U);
  EXPECT_EQ(fitted[0], (std::vector<std::string>{"position", "quadrat", "state", "observed",
                                                 "predicted", "reference"}));
  for (std::size_t q = 0; q < 2; ++q) {
    for (std::size_t j = 0; j < 3; ++j) {
      // The same layout as the multipliers, with the states counted from 1 in place of the traits.
      const auto& row = fitted[1 + 3 * q + j];
      const Quadrat& in = s.quadrats[q];
      EXPECT_EQ(row[2], std::to_string(j + 1));
      expect_field(row[1], static_cast<double>(in.number), "quadrat");
      expect_field(row[3], static_cast<double>(in.observed[j]), "observed");
      expect_field(row[4], in.predicted[j], "predicted");
      expect_field(row[5], in.reference_predicted[j], "reference");
    }
  }

  const Rows diagnostics = csv_rows(out_dir_ / "diagnostics.csv");
  ASSERT_EQ(diagnostics.size(), 3U);
  EXPECT_EQ(
      diagnostics[0],
      (std::vector<std::string>{
          "position", "quadrat", "reference_passes", "reference_cap_reached",
          "reference_constraint_error", "full_passes", "full_cap_reached", "full_constraint_error",
          "information_prior", "information_reference", "information_full", "share_model",
          "share_conditioning", "share_tested", "reference_status", "full_status"}));
  // The first eight columns are compared as text, which pins the form of the numbers: the shortest
  // that reads back, such as 2e-07, and a plain 0 for zero.
  const std::vector<std::string> fits[] = {
      {"1", "17", "12", "false", "2e-07", "40", "false", "5e-07"},
      {"2", "2.5", "3", "false", "0", "977", "false", "4.4e-09"}};
  for (std::size_t q = 0; q < 2; ++q) {
    const std::vector<std::string>& row = diagnostics[1 + q];
    ASSERT_EQ(row.size(), 16U);
    EXPECT_EQ(row[14], "converged");
    EXPECT_EQ(row[15], "converged");
    EXPECT_EQ(std::vector<std::string>(row.begin(), row.begin() + 8), fits[q]);
    const Expected e = expected_information(s.quadrats[q]);
    // Columns 8 to 13 in their order. The last two shares add up to the one before them: (1 -
    // reference / prior) + (reference - full) / prior is 1 - full / prior.
    const double values[] = {e.prior,
                             e.reference,
                             e.full,
                             1 - e.full / e.prior,
                             1 - e.reference / e.prior,
                             (e.reference - e.full) / e.prior};
    for (std::size_t k = 0; k < 6; ++k) {
      EXPECT_NEAR(std::stod(row[8 + k]), values[k], 1e-14) << diagnostics[0][8 + k];
    }
  }
  // A header and one row for each of the 3 runs.
  const Rows runs = csv_rows(out_dir_ / "runs.csv");
  ASSERT_EQ(runs.size(), 4U);
  EXPECT_EQ(runs[0], (std::vector<std::string>{"run", "statistic"}));
  for (std::size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(runs[1 + r][0], std::to_string(r + 1));
    expect_field(runs[1 + r][1], static_cast<double>(s.statistics[r]), "statistic");
  }
}

TEST_F(OutputsTest, FitRunHasNoTestNoRunsAndNoReferenceWithoutConditioning) {
  Scenario s;
  s.command = batch::Command::fit;
  // With no conditioning trait both model traits count as tested and there is no reference fit to
  // tell, although the events still carry one. The model is taken from the events; the options
  // still name trait 2 as given.
  s.C = 0;
  run(s);
  const Json j = summary();
  EXPECT_TRUE(j["test"].is_null());
  // The fixture's options still hold 3 runs and a seed; they must be null because the command is a
  // fit, not because they were left unset.
  EXPECT_TRUE(j["options"]["runs"].is_null());
  EXPECT_TRUE(j["options"]["seed"].is_null());
  EXPECT_EQ(j["model"]["given"], Json::array());
  EXPECT_EQ(j["model"]["test"].size(), 2U);
  for (const Json& q : j["quadrats"]) {
    EXPECT_TRUE(q["reference"].is_null());
    EXPECT_TRUE(q["full"].is_object());
  }
  const std::vector<std::vector<std::string>> diagnostics = csv_rows(out_dir_ / "diagnostics.csv");
  ASSERT_EQ(diagnostics.size(), 3U);
  // The three reference columns stay in the row as empty fields, so the columns after them keep
  // their places.
  EXPECT_EQ(std::vector<std::string>(diagnostics[1].begin(), diagnostics[1].begin() + 8),
            (std::vector<std::string>{"1", "17", "", "", "", "40", "false", "5e-07"}));
  EXPECT_EQ(std::vector<std::string>(diagnostics[2].begin(), diagnostics[2].begin() + 8),
            (std::vector<std::string>{"2", "2.5", "", "", "", "977", "false", "4.4e-09"}));
  // No runs.csv is made for a fit, not even one with just a header.
  EXPECT_EQ(names_in(out_dir_), (std::set<std::string>{"summary.json", "multipliers.csv",
                                                       "fitted.csv", "diagnostics.csv"}));
  EXPECT_FALSE(contains(summary_text_, "null probability")) << summary_text_;
  EXPECT_TRUE(contains(summary_text_, "model: given none; tested traits 2, 4\n")) << summary_text_;
}

TEST_F(OutputsTest, AwkwardNumbersReadBackExactly) {
  // Numbers at the edges of the format: the smallest double above zero, the largest, the smallest
  // normal one, a negative zero, and 9007199254740993, which is 2^53 + 1 and already rounds to
  // 2^53 in the source. What must come back is the double held here, not the text typed.
  const std::vector<double> doubles{0.1,
                                    1.0 / 3,
                                    5e-324,
                                    std::numeric_limits<double>::max(),
                                    -0.0,
                                    1e23,
                                    2.2250738585072014e-308,
                                    0.30000000000000004,
                                    123456789.12345678,
                                    9007199254740993.0};
  // The float counterparts; 16777217 is 2^24 + 1 and rounds to 16777216. Widened to double, each
  // has a text of its own that must read back to that same double.
  const std::vector<float> floats{
      0.1F, 1e-45F, std::numeric_limits<float>::max(), -0.0F, 1.0F / 3, 16777217.0F, 3e-8F};
  Scenario s;
  s.command = batch::Command::fit;
  s.S = 1;
  // Six traits and lambda0 make seven multipliers, as many as there are floats, so each quadrat
  // carries the whole list.
  s.model_traits = {1, 2, 3, 4, 5, 6};
  s.shifts.assign(6, 0.0F);
  s.divisors.assign(6, 1.0F);
  s.quadrats.clear();
  for (std::size_t q = 0; q < doubles.size(); ++q) {
    // There are ten doubles and seven floats, so the index into the floats wraps: the eighth
    // quadrat takes the first float again.
    s.quadrats.push_back({static_cast<std::int32_t>(q + 1),
                          floats[q % floats.size()],
                          floats,
                          {},
                          {},
                          doubles[q],
                          {floats[q % floats.size()]},
                          {doubles[q]},
                          {doubles[q]}});
  }
  s.mean_abs = floats;
  run(s);
  const Json j = summary();
  const auto fitted = csv_rows(out_dir_ / "fitted.csv");
  const auto multipliers = csv_rows(out_dir_ / "multipliers.csv");
  for (std::size_t q = 0; q < doubles.size(); ++q) {
    expect_number(j["quadrats"][q]["D_term"], doubles[q], "D_term");
    // With a single state each quadrat has one row in fitted.csv, while in multipliers.csv it has
    // seven; the first multiplier of the second quadrat is row 8.
    expect_field(fitted[1 + q][4], doubles[q], "predicted");
    for (std::size_t i = 0; i < floats.size(); ++i) {
      expect_number(j["quadrats"][q]["multipliers"][i], static_cast<double>(floats[i]), "json");
      expect_field(multipliers[1 + q * floats.size() + i][3], static_cast<double>(floats[i]),
                   "csv");
    }
  }
  // The information of these made-up probabilities (a zero, a negative zero)
  // is not finite; nothing else is warned about.
  for (const std::string& warning : diagnostics_.warnings()) {
    EXPECT_TRUE(contains(warning, "information")) << warning;
  }
}

// Puts values that are not finite at several places of one run: JSON can't hold them, so they
// become null there and an empty field in the tables, and each output file concerned is named in a
// single warning.
TEST_F(OutputsTest, ValuesThatAreNotFiniteAreNullOrEmptyAndWarned) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Scenario s;
  s.quadrats[0].multipliers[1] = inf;
  s.quadrats[1].D_term = nan;
  s.quadrats[0].predicted[1] = nan;
  s.quadrats[0].reference_predicted[2] = -std::numeric_limits<double>::infinity();
  // Absent, those states leave the quadrat's information finite.
  s.quadrats[0].observed = {1.0F, 0.0F, 0.0F};
  s.r2 = std::numeric_limits<float>::quiet_NaN();
  s.statistics[1] = inf;
  run(s);
  const Json j = summary();
  EXPECT_TRUE(j["quadrats"][0]["multipliers"][1].is_null());
  EXPECT_TRUE(j["quadrats"][0]["multipliers"][0].is_number());
  EXPECT_TRUE(j["quadrats"][1]["D_term"].is_null());
  EXPECT_TRUE(j["r2"].is_null());
  EXPECT_TRUE(j["test"]["statistics"][1].is_null());

  // The single warning for summary.json lists the values by their paths in the file, counted from
  // 0.
  const std::vector<std::string> json_warnings = warnings_with("summary.json");
  ASSERT_EQ(json_warnings.size(), 1U) << err_.str();
  for (const char* name :
       {"quadrats[0].multipliers[1]", "quadrats[1].D_term", "r2", "test.statistics[1]"}) {
    EXPECT_TRUE(contains(json_warnings[0], name)) << json_warnings[0];
  }
  // One warning for each CSV file, however many of its values are not finite.
  for (const char* file : {"multipliers.csv", "fitted.csv", "runs.csv"}) {
    EXPECT_EQ(warnings_with(file).size(), 1U) << file << "\n" << err_.str();
  }
  // One for summary.json and three for the tables above. diagnostics.csv has none, since the
  // information stays finite with the states concerned not observed.
  EXPECT_EQ(diagnostics_.warnings().size(), 4U) << err_.str();
  // Every warning was given before the list was written.
  EXPECT_EQ(j["warnings"], Json(diagnostics_.warnings()));

  const auto multipliers = csv_rows(out_dir_ / "multipliers.csv");
  // The infinite multiplier leaves its own column and the one per standard deviation empty; the
  // row itself stays.
  EXPECT_EQ(multipliers[2], (std::vector<std::string>{"1", "17", "2", "", ""}));
  const auto fitted = csv_rows(out_dir_ / "fitted.csv");
  // Row 2 is state 2 of the first quadrat, whose prediction is NaN; row 3 is state 3, whose
  // reference is infinite.
  EXPECT_EQ(fitted[2][4], "");
  EXPECT_EQ(fitted[3][5], "");
  EXPECT_EQ(csv_rows(out_dir_ / "runs.csv")[2], (std::vector<std::string>{"2", ""}));

  // Rows made as each quadrat comes, rather than beforehand, are the same
  // bytes with the same warnings.
  const std::vector<std::string> warned = diagnostics_.warnings();
  std::map<std::string, std::string> files;
  for (const char* name : {"multipliers.csv", "fitted.csv", "diagnostics.csv"}) {
    files[name] = slurp(out_dir_ / name);
  }
  fs::remove_all(out_dir_);
  fs::create_directory(out_dir_);
  // The fixture's diagnostics already hold four warnings; a fresh object gathers those of the
  // second run alone.
  std::ostringstream again_err;
  batch::Diagnostics again(again_err, false);
  {
    runfolder::Outputs outputs(out_dir_, batch::run_plan(options_, batch::fit_options_of(options_)),
                               again);
    // Without prepared rows each quadrat_fitted makes its own, the other of the two ways through
    // the outputs.
    drive(outputs, s, false);
    outputs.finish(description());
  }
  EXPECT_EQ(again.warnings(), warned);
  for (const auto& [name, bytes] : files) EXPECT_EQ(slurp(out_dir_ / name), bytes) << name;
}

TEST(CsvField, QuotesWhatRfc4180Quotes) {
  // Commas, quotes and both line-end characters call for quotes around the field, and a quote
  // within is doubled. A single quote character therefore becomes four: two around it and the
  // doubled one.
  const std::pair<std::string, std::string> cases[] = {
      {"17", "17"},         {"", ""},
      {"a,b", "\"a,b\""},   {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\nb", "\"a\nb\""}, {"a\rb", "\"a\rb\""},
      {"\"", "\"\"\"\""},
  };
  for (const auto& [field, written] : cases) {
    // The row already holds a field, which shows that append_csv_field adds to its end and puts no
    // comma of its own.
    std::string row = "x,";
    runfolder::append_csv_field(row, field);
    EXPECT_EQ(row, "x," + written) << field;
  }
}

TEST_F(OutputsTest, TemporariesAreHiddenAndGoneWhenFinished) {
  // The process number is part of the name, so two processes writing to one folder don't share a
  // temporary file.
  const std::string tag = ".tmp-" + std::to_string(::getpid());
  {
    runfolder::Outputs outputs(out_dir_, batch::run_plan(options_, batch::fit_options_of(options_)),
                               diagnostics_);
    drive(outputs, Scenario{});
    // Before finish there are just hidden names, one for each table; summary.json has no temporary
    // yet, as it is written at the end.
    EXPECT_EQ(names_in(out_dir_),
              (std::set<std::string>{".multipliers.csv" + tag, ".fitted.csv" + tag,
                                     ".diagnostics.csv" + tag, ".runs.csv" + tag}));
    outputs.finish(description());
    std::set<std::string> expected;
    // output_names gives the names of a test's outputs, and names that are neither tables nor JSON
    // are left out here, as this class doesn't write them.
    for (const std::string& name : runfolder::output_names(true)) {
      if (name.ends_with(".csv") || name.ends_with(".json")) expected.insert(name);
    }
    EXPECT_EQ(names_in(out_dir_), expected);
  }
  // The Outputs object is gone by now, and its end must not take away the files it has put in
  // place: four tables and summary.json.
  EXPECT_EQ(names_in(out_dir_).size(), 5U) << "the placed files stay";
}

TEST_F(OutputsTest, ARunThatEndsWithoutFinishLeavesNothing) {
  {
    // The block ends the object's life without a call of finish, as happens when a run stops on an
    // error; its destructor then has to remove the four temporaries.
    runfolder::Outputs outputs(out_dir_, batch::run_plan(options_, batch::fit_options_of(options_)),
                               diagnostics_);
    drive(outputs, Scenario{});
  }
  EXPECT_TRUE(names_in(out_dir_).empty());
}

TEST_F(OutputsTest, AFailingWriteOrSyncEndsTheRunWithIO09AndLeavesNothing) {
  struct Case {
    const char* name;
    textio::FileCalls calls;
    const char* line;
  };
  // The members are given in the order write, ftruncate, fsync, close, flock, and each case
  // replaces one of them. ENOSPC is told in the program's own words, disk full, and EIO in those
  // of the system.
  const Case cases[] = {
      {"write",
       {[](int, const void*, std::size_t) -> ssize_t {
          errno = ENOSPC;
          return -1;
        },
        ::ftruncate, ::fsync, ::close, ::flock},
       "*ERR* IO-09 system file error - disk full"},
      {"fsync",
       {::write, ::ftruncate,
        [](int) {
          errno = EIO;
          return -1;
        },
        ::close, ::flock},
       "*ERR* IO-09 system file error - Input/output error"},
  };
  for (const Case& c : cases) {
    {
      // Made before the failing calls are put in force and destroyed after they are taken back, so
      // the removal of the temporaries runs with the system's own calls again.
      runfolder::Outputs outputs(
          out_dir_, batch::run_plan(options_, batch::fit_options_of(options_)), diagnostics_);
      // The files of the observed fit are written out, and brought to the
      // disk, as the fit ends; the others as the run ends.
      const textio::ScopedFileCalls failing(c.calls);
      // Both steps are inside because a failure may come in either: the tables of the observed fit
      // are written out while drive is still sending events.
      const runtime::RunStop stop = stop_of([&] {
        drive(outputs, Scenario{});
        outputs.finish(description());
      });
      EXPECT_EQ(stop.error_line(), c.line) << c.name;
      EXPECT_EQ(stop.status(), 1) << c.name;
    }
    EXPECT_TRUE(names_in(out_dir_).empty()) << c.name;
  }
}

// summary.json is placed after every other file, so a rename that fails
// (here onto a folder of the file's name) leaves no summary.json: a folder
// that holds one holds every output of the run.
TEST_F(OutputsTest, AFailedRenameLeavesNoSummaryWithoutTheOtherFiles) {
  for (const char* name : {runfolder::kMultipliersFile, runfolder::kFittedFile,
                           runfolder::kDiagnosticsFile, runfolder::kRunsFile}) {
    // A file can't be renamed onto a folder, so a folder of the table's name makes the last step
    // fail while all writing before it succeeds. Each of the four tables has its turn.
    fs::create_directory(out_dir_ / name);
    {
      runfolder::Outputs outputs(
          out_dir_, batch::run_plan(options_, batch::fit_options_of(options_)), diagnostics_);
      drive(outputs, Scenario{});
      // Just finish is watched here, as it does the renames; drive stays outside and has to pass
      // without an error.
      const runtime::RunStop stop = stop_of([&] { outputs.finish(description()); });
      EXPECT_EQ(stop.error_line(), "*ERR* IO-09 system file error - Is a directory") << name;
    }
    EXPECT_FALSE(fs::exists(out_dir_ / "summary.json")) << name << " not in place";
    // Clears what the failed round left, the blocking folder and tables that may already have been
    // put in place, so that the next name starts from an empty folder.
    fs::remove_all(out_dir_);
    fs::create_directory(out_dir_);
  }
}

TEST_F(OutputsTest, WarnsOnceAPhaseAboutFitsThatMissTheirConstraints) {
  // A fit of the observed data (its quadrat, full or reference), else of
  // run 2's first quadrat, made `fit`.
  struct Change {
    // An index from 0 into the quadrats, so the 1 in the cases is told as quadrat position 2.
    // Without a value the change goes to the permuted fits and the member reference isn't used.
    std::optional<std::size_t> quadrat;
    bool reference;
    FitSummary fit;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    std::vector<std::string> parts;   // of the one warning; none: no warning
    std::vector<std::string> absent;  // from it
    bool exact = false;               // the solver
  };
  // A fit is passes, whether the cap was reached, the error as a share and a status: 2e-3 is told
  // as 0.2 %, and 9.9e-4 stays just below the bound of 0.1 %. Two quadrats with a reference and a
  // full fit each make 4 observed fits; 3 runs of 2 quadrats make 6 permuted ones. A fit at the
  // cap is told even with an error of 1e-5, far below the bound.
  const Case cases[] = {
      {"observed full fit 0.2 % off",
       {{1, false, {50, false, 2e-3}}},
       {"1 of 4 fits of the observed data miss a constraint by more than 0.1 %",
        "largest miss is 0.2 % (full fit, quadrat position 2, quadrat 2.5)",
        "; try a smaller --tolerance"},
       {"--max-passes", "--solver exact"}},
      {"observed fit just within 0.1 %", {{1, false, {50, false, 9.9e-4}}}, {}, {}},
      // At the cap a smaller tolerance cannot help: the exact solver is
      // offered instead.
      {"observed reference fit at the cap",
       {{0, true, {100000, true, 1e-5, maxent::FitStatus::pass_cap}}},
       {"1 of 4 fits of the observed data", "(1 at the cap of 100000 passes)",
        "(reference fit, quadrat position 1, quadrat 17)",
        "; try --solver exact, which fits without a cap on passes, or a larger --max-passes (a "
        "smaller --tolerance cannot help a fit at the cap)"},
       {"try a smaller --tolerance", "that stopped before the cap"}},
      {"observed fits at the cap and short of it",
       {{0, true, {100000, true, 1e-5, maxent::FitStatus::pass_cap}},
        {1, false, {50, false, 2e-3}}},
       {"2 of 4 fits of the observed data", "(1 at the cap of 100000 passes)", "--solver exact",
        ", and a smaller --tolerance for the 1 that stopped before the cap"},
       {}},
      // Counted by status: an exact fit that stops short has not converged.
      {"exact full fit not converged",
       {{1, false, {60, true, 2e-5, maxent::FitStatus::not_converged}}},
       {"1 of 4 fits of the observed data miss a constraint by more than 0.1 % or do not "
        "converge (1 not converged); the largest miss is 0.002 % (full fit, quadrat position 2"},
       {"--max-passes", "--tolerance", "--solver exact"},
       true},
      {"permuted fit 0.5 % off",
       {{std::nullopt, false, {70, false, 5e-3}}},
       {"1 of 6 fits of the permutation runs", "0.5 % (run 2, quadrat position 1, quadrat 17)"},
       {"--solver exact"}},
  };
  for (const Case& c : cases) {
    // Each case has its own folder and diagnostics, so its warnings can be counted from zero.
    TempFolder folder("outputs-warn");
    std::ostringstream err;
    batch::Diagnostics diagnostics(err, false);
    Scenario s;
    for (const Change& change : c.changes) {
      if (change.quadrat) {
        (change.reference ? s.quadrats[*change.quadrat].reference
                          : s.quadrats[*change.quadrat].full) = change.fit;
      } else {
        // The second run and its first quadrat, which the warning tells as run 2, quadrat position
        // 1.
        s.permuted[1][0] = change.fit;
      }
    }
    {
      batch::BatchOptions options = options_;
      // The advice depends on the solver: --solver exact must not be offered to a run that already
      // uses it.
      options.solver = c.exact ? maxtrait::SolverKind::exact : maxtrait::SolverKind::scaling;
      runfolder::Outputs outputs(
          folder.path(), batch::run_plan(options, batch::fit_options_of(options)), diagnostics);
      drive(outputs, s);
      outputs.finish(description());
    }
    if (c.exact) {
      // The exact case sets cap_reached to true, yet its warning must speak of not converging: the
      // whole output may not hold the word cap.
      EXPECT_EQ(err.str().find("cap"), std::string::npos) << c.name << err.str();
    }
    if (c.parts.empty()) {
      EXPECT_TRUE(diagnostics.warnings().empty()) << c.name << ": " << err.str();
      continue;
    }
    ASSERT_EQ(diagnostics.warnings().size(), 1U) << c.name << ": " << err.str();
    const std::string& warning = diagnostics.warnings()[0];
    // The stream gets the text of the list with a prefix and a line end and nothing more, so the
    // one warning wasn't printed twice.
    EXPECT_EQ(err.str(), "maxtrait: warning: " + warning + "\n") << c.name;
    for (const std::string& part : c.parts)
      EXPECT_TRUE(contains(warning, part)) << warning << c.name;
    for (const std::string& part : c.absent)
      EXPECT_FALSE(contains(warning, part)) << warning << c.name;
    const Json j = Json::parse(slurp(folder / "summary.json"));
    EXPECT_EQ(j["warnings"], Json(diagnostics.warnings())) << c.name;
    // Each case holds at least one change, so the first can be looked at. The permuted error of
    // 5e-3 is larger than those of the scenario and must become the worst one in the summary.
    if (c.changes[0].quadrat == std::nullopt) {
      expect_number(j["test"]["fits"]["worst_constraint_error"], 5e-3, c.name);
    }
  }
}

TEST_F(OutputsTest, TextThatIsNotUtf8IsReplacedAndWarned) {
  // A Latin-1 file name: "tr\xE4its.txt" is "traits" with an a-umlaut.
  const std::string latin1 = (folder_ / "tr\xE4its.txt").string();
  write_file(latin1, "abc");
  options_.traits_file = latin1;
  // The command line is recorded apart from the options, so the name has to be changed in both
  // places for the two to be checked.
  options_.arguments[3] = latin1;
  run(Scenario{});
  // The single byte that isn't UTF-8 becomes the replacement character U+FFFD, three bytes long;
  // the letters around it stay.
  const std::string replaced = (folder_ / "tr\xEF\xBF\xBDits.txt").string();
  const Json j = summary();  // parsing checks that every text is UTF-8
  EXPECT_EQ(j["options"]["traits"], replaced);
  EXPECT_EQ(j["command"][3], replaced);
  EXPECT_EQ(j["inputs"][0]["path"], replaced);
  EXPECT_EQ(j["inputs"][0]["sha256"], kAbc) << "the file is read by its own name";
  const std::vector<std::string> found = warnings_with("not valid UTF-8");
  // One warning names all the texts that were changed, and the abundance path, which is plain
  // text, is not among them.
  ASSERT_EQ(found.size(), 1U) << err_.str();
  for (const char* name : {"command[3]", "options.traits", "inputs[0].path"}) {
    EXPECT_TRUE(contains(found[0], name)) << found[0];
  }
  EXPECT_FALSE(contains(found[0], "options.abundance")) << found[0];
  EXPECT_EQ(j["warnings"], Json(diagnostics_.warnings()));
}

// --prior uniform and --prior mean name a rule, not a file: summary.json
// keeps the option and lists no prior among the inputs, and no SHA-256 is
// missed; a prior file is an input with its digest.
TEST_F(OutputsTest, APriorRuleIsNoInputFile) {
  const std::string file = (folder_ / "prior.txt").string();
  write_file(file, "abc");
  for (const std::string& prior : {std::string("uniform"), std::string("mean"), file}) {
    SCOPED_TRACE(prior);
    options_.prior = prior;
    // The fixture's diagnostics gather warnings over all three rounds, so the count before the run
    // is what the count after it is compared with.
    const std::size_t unhashed = warnings_with("SHA-256").size();
    run(Scenario{});
    const Json j = summary();
    EXPECT_EQ(j["options"]["prior"], prior);
    const Json& inputs = j["inputs"];
    if (prior == file) {
      // The prior file comes third, after the traits and the abundance file of the fixture.
      ASSERT_EQ(inputs.size(), 3U) << inputs;
      EXPECT_EQ(inputs[2]["role"], "prior");
      EXPECT_EQ(inputs[2]["path"], file);
      EXPECT_EQ(inputs[2]["sha256"], kAbc);
    } else {
      EXPECT_EQ(inputs.size(), 2U) << inputs;
    }
    EXPECT_EQ(warnings_with("SHA-256").size(), unhashed) << err_.str();
  }
}

// A constraint value of 0 is told in one line naming the trait of the
// model column (the second, trait 4, after the given trait 2) and the
// quadrat by its number, or both by their names, and the permutation run.
TEST_F(OutputsTest, AZeroConstraintIsToldInOneLine) {
  // The trait's value in each state and the observed shares. The two states that are present have
  // the value 0 and the third is absent, so the weighted sum 0.5 x 0 + 0.5 x 0 + 0 x 1 is 0.
  const float column[] = {0.0F, 0.0F, 1.0F};
  const float ra[] = {0.5F, 0.5F, 0.0F};
  maxent::FitOutcome failed;
  // The 2 is a place among the model's columns, not a trait number: the second model trait is
  // trait 4.
  failed.constraints = {2, column, ra};
  const std::string cause =
      " has the lowest value of trait 4 (after shifting), so its community-weighted value is 0 "
      "and no fit exists; leave trait 4 out, or use --solver exact, which fits such a site on the "
      "edge\n";
  {
    runfolder::Outputs outputs(out_dir_, batch::run_plan(options_, batch::fit_options_of(options_)),
                               diagnostics_);
    // Sent before the failure because the message needs the model: it turns the place of a column
    // into the number of its trait.
    outputs.observed_fit_started({3, 2, Scenario{}.model_traits, 1, false, 1e-8F, {}, {}});
    // Run 0 stands for the observed fit, so the line names no permutation run. Without names the
    // quadrat is told by its number, 9.5, and not by its position, 2.
    outputs.fit_failed(0, 2, 9.5F, failed);
  }
  EXPECT_EQ(err_.str(), "maxtrait: every species present at quadrat 9.5" + cause);
  // A run that ends in this way leaves no temporary file behind either.
  EXPECT_TRUE(names_in(out_dir_).empty());

  // Empties the text of the first part, so that the second comparison sees its own line alone.
  err_.str("");
  {
    // Now with the names of traits, species and sites. Trait 4 is the fourth trait name and
    // position 2 the second site, so both are told by name and in quotes.
    runfolder::Outputs outputs(out_dir_, batch::run_plan(options_, batch::fit_options_of(options_)),
                               diagnostics_,
                               {{"a", "b", "c", "leaf N"}, {"x", "y", "z"}, {"North", "South"}});
    outputs.observed_fit_started({3, 2, Scenario{}.model_traits, 1, false, 1e-8F, {}, {}});
    outputs.fit_failed(3, 2, 2.0F, failed);
  }
  EXPECT_EQ(err_.str(),
            "maxtrait: permutation run 3: every species present at site \"South\" has the lowest "
            "value of trait \"leaf N\" (after shifting), so its community-weighted value is 0 and "
            "no fit exists; leave trait \"leaf N\" out, or use --solver exact, which fits such a "
            "site on the edge\n");
}

}  // namespace
