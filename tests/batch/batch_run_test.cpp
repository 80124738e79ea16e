// Batch runs of the built program: every dialogue case that ends normally,
// run again through flags, gives the dialogue's results files byte for byte
// and its values bit for bit, in summary.json and the CSV files as well; and
// the refusals that come before anything is written.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <numeric>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analysis/permutation_runs.h"
#include "batch/batch_run.h"
#include "batch/program_run.h"
#include "runfolder/digest.h"
#include "runfolder/names.h"
#include "support/folder_files.h"
#include "support/temp_folder.h"
#include "textio/file_calls.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using namespace batch_program;

struct DialogueCase {
  std::string name;
  std::vector<std::string> flags;  ///< the dialogue's answers as flags
  std::string observed_predicted;  ///< the dialogue's file of them, if it wrote one
  std::string warning;             ///< a text the run must warn with
};

void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }

class BatchMatchesDialogue : public testing::TestWithParam<DialogueCase> {};

TEST_P(BatchMatchesDialogue, SameFilesAndValues) {
  const DialogueCase& c = GetParam();
  const fs::path source = fs::path(MAXTRAIT_CASES) / c.name;
  const TempFolder work("batch-" + c.name);
  for (const char* name : {"traits.txt", "abund.txt"}) fs::copy(source / name, work / name);
  std::vector<std::string> arguments = c.flags;
  for (const char* flag : {"--traits", "traits.txt", "--abundance", "abund.txt", "--out", "out",
                           "--progress", "never"}) {
    arguments.emplace_back(flag);
  }
  // The dialogue draws a permutation for every quadrat of every run.
  if (arguments.front() == "test") {
    arguments.insert(arguments.end(), {"--permute", "per-quadrat"});
  }
  const Ran ran = run_program(work.path(), arguments, {"MAXTRAIT_THREADS=3"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const fs::path out = work / "out";
  EXPECT_EQ(slurp(out / "results.txt"), slurp(source / "expected/results.txt"));
  if (!c.observed_predicted.empty()) {
    EXPECT_EQ(slurp(out / "observed-predicted.txt"),
              slurp(source / "expected" / c.observed_predicted));
  }
  if (!c.warning.empty()) {
    EXPECT_NE(ran.err.find("maxtrait: warning: " + c.warning), std::string::npos) << ran.err;
  }

  const json summary = json::parse(slurp(out / "summary.json"));
  EXPECT_EQ(values_from_summary(summary), slurp(source / "expected/values.txt"));
  // The information the tested traits explain is D, up to D's accumulation
  // in single precision: each of its S x Q terms rounded once.
  double explained = 0.0;
  double partial = 0.0;
  double largest_partial = 0.0;
  for (const json& q : summary["quadrats"]) {
    explained +=
        q["information"]["reference"].get<double>() - q["information"]["full"].get<double>();
    partial += q["D_term"].get<double>();
    largest_partial = std::max(largest_partial, std::fabs(partial));
  }
  EXPECT_LE(std::fabs(explained - summary["D"].get<double>()),
            summary["lines"].get<double>() * 0x1p-24 * largest_partial);
  EXPECT_NEAR(summary["information"]["reference"].get<double>() -
                  summary["information"]["full"].get<double>(),
              explained, 1e-12);
  EXPECT_EQ(summary["schema"], runfolder::kSummarySchema);
  EXPECT_EQ(summary["threads"], 3);
  EXPECT_EQ(summary["lines"], summary["S"].get<int>() * summary["Q"].get<int>());

  // Each model trait's scaling: its shift (the minimum when it is not
  // positive) and its sample variance, worked out here in double precision
  // from the trait file.
  const int T = std::stoi(*(std::find(c.flags.begin(), c.flags.end(), "--trait-count") + 1));
  std::vector<std::vector<double>> columns(static_cast<std::size_t>(T));
  {
    std::ifstream in(work / "traits.txt");
    for (double value; in >> value;) {
      const std::size_t read = std::accumulate(
          columns.begin(), columns.end(), std::size_t{0},
          [](std::size_t n, const std::vector<double>& column) { return n + column.size(); });
      columns[read % columns.size()].push_back(value);
    }
  }
  std::map<int, double> divisors;  // by trait column
  for (const char* role : {"given", "test"}) {
    for (const json& trait : summary["model"][role]) {
      const std::vector<double>& x = columns.at(trait["column"].get<std::size_t>() - 1);
      const double mean = std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
      double squares = 0.0;
      for (const double v : x) squares += (v - mean) * (v - mean);
      const double minimum = *std::min_element(x.begin(), x.end());
      EXPECT_EQ(trait["shift"].get<double>(), minimum > 0 ? 0.0 : static_cast<float>(minimum));
      EXPECT_NEAR(trait["divisor"].get<double>() / (squares / static_cast<double>(x.size() - 1)),
                  1.0, 1e-5)
          << trait;
      divisors[trait["column"].get<int>()] = trait["divisor"].get<double>();
    }
  }

  // multipliers.csv: a row per quadrat and multiplier, each the JSON's, and
  // the multiplier for the trait in its own standard deviations.
  const auto multipliers = csv_rows(out / "multipliers.csv");
  ASSERT_FALSE(multipliers.empty());
  EXPECT_EQ(multipliers[0], (std::vector<std::string>{"position", "quadrat", "trait", "multiplier",
                                                      "multiplier_per_sd"}));
  std::size_t row = 1;
  for (const json& q : summary["quadrats"]) {
    // Whole quadrat numbers are JSON integers.
    EXPECT_TRUE(q["quadrat"].is_number_integer()) << q["quadrat"];
    for (std::size_t j = 0; j < q["multipliers"].size(); ++j, ++row) {
      ASSERT_LT(row, multipliers.size());
      EXPECT_EQ(std::stoi(multipliers[row][0]), q["position"].get<int>());
      const double lambda = q["multipliers"][j].get<double>();
      EXPECT_EQ(std::stod(multipliers[row][3]), lambda);
      const int trait = std::stoi(multipliers[row][2]);
      EXPECT_EQ(std::stod(multipliers[row][4]),
                trait == 0 ? lambda : lambda / std::sqrt(divisors.at(trait)))
          << "row " << row;
    }
  }
  EXPECT_EQ(row, multipliers.size());
  const auto fitted = csv_rows(out / "fitted.csv");
  EXPECT_EQ(fitted.size(), 1 + summary["lines"].get<std::size_t>());

  if (summary["test"].is_null()) {
    EXPECT_FALSE(fs::exists(out / "runs.csv"));
  } else {
    const json& test = summary["test"];
    EXPECT_EQ(test["null_probability"].get<double>(),
              static_cast<double>(static_cast<float>(test["exceeding"].get<double>() /
                                                     test["runs"].get<double>())));
    EXPECT_TRUE(test["exceeding"].is_number_integer()) << test["exceeding"];
    // Beside the dialogue's share strictly above D: the runs at D or above,
    // the observed data counted among them.
    const float D = summary["D"].get<float>();
    std::int64_t at_least = 0;
    for (const json& s : test["statistics"]) at_least += s.get<float>() >= D ? 1 : 0;
    EXPECT_EQ(test["at_least"].get<std::int64_t>(), at_least);
    EXPECT_EQ(test["p_value"].get<double>(),
              static_cast<double>(at_least + 1) / (test["runs_done"].get<double>() + 1.0));
    const auto runs = csv_rows(out / "runs.csv");
    ASSERT_EQ(runs.size(), 1 + test["statistics"].size());
    for (std::size_t r = 1; r < runs.size(); ++r) {
      EXPECT_EQ(std::stod(runs[r][1]), test["statistics"][r - 1].get<double>());
    }
  }
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << "a temporary file is left";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchMatchesDialogue,
    testing::Values(DialogueCase{"fit-only-info",
                                 {"fit", "--trait-count", "3", "--test", "1,2", "--quadrats", "4",
                                  "--tolerance", "1e-6"},
                                 "",
                                 ""},
                    DialogueCase{"fit-only-obspred",
                                 {"fit", "--trait-count", "3", "--test", "2", "--given", "1",
                                  "--tolerance", "1e-6"},
                                 "obspred.txt",
                                 ""},
                    DialogueCase{"permutation-25",
                                 {"test", "--trait-count", "3", "--test", "3", "--given", "1,2",
                                  "--quadrats", "4", "--tolerance", "1e-6", "--runs", "25"},
                                 "",
                                 ""},
                    DialogueCase{
                        "quadrat-notice",
                        {"fit", "--trait-count", "3", "--test", "1", "--quadrats", "3",
                         "--tolerance", "1e-5"},
                        "",
                        "Number of unique quadrats in file is not equal to the number input (3)"},
                    DialogueCase{"refusals",
                                 {"test", "--trait-count", "3", "--test", "2", "--tolerance",
                                  "1e-6", "--runs", "10"},
                                 "",
                                 ""},
                    DialogueCase{"ties-not-counted",
                                 {"test", "--trait-count", "1", "--test", "1", "--quadrats", "1",
                                  "--tolerance", "1e-3", "--runs", "20"},
                                 "",
                                 ""}),
    [](const testing::TestParamInfo<DialogueCase>& param) {
      std::string name = param.param.name;
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name;
    });

/// A folder with the inputs of e2e/permutation-25.
class BatchFolder : public testing::Test {
 protected:
  BatchFolder() {
    const fs::path source = fs::path(MAXTRAIT_CASES) / "permutation-25";
    for (const char* name : {"traits.txt", "abund.txt"}) fs::copy(source / name, work / name);
  }
  std::vector<std::string> fit(std::vector<std::string> extra) {
    std::vector<std::string> line{"fit", "--traits",    "traits.txt", "--trait-count",
                                  "3",   "--abundance", "abund.txt",  "--test",
                                  "3",   "--progress",  "never"};
    line.insert(line.end(), extra.begin(), extra.end());
    return line;
  }
  TempFolder work{"batch-folder"};
};

TEST_F(BatchFolder, RefusesEarlierOutputsAndInputsAsOutputsWritingNothing) {
  ASSERT_EQ(run_program(work.path(), fit({"--out", "out"})).status, 0);
  const std::string first = slurp(work / "out/results.txt");

  const Ran again = run_program(work.path(), fit({"--out", "out"}));
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(again.err.substr(0, again.err.find('\n')),
            "maxtrait: --out out already holds results.txt; add --overwrite to replace the "
            "outputs there");
  EXPECT_TRUE(again.out.empty());
  EXPECT_EQ(run_program(work.path(), fit({"--out", "out", "--overwrite"})).status, 0);
  EXPECT_EQ(slurp(work / "out/results.txt"), first);
  // A fit replaces a test's outputs: its runs.csv does not stay behind.
  std::ofstream(work / "out/runs.csv") << "run,statistic\n1,0.5\n";
  EXPECT_EQ(run_program(work.path(), fit({"--out", "out"})).status, 2);
  EXPECT_EQ(run_program(work.path(), fit({"--out", "out", "--overwrite"})).status, 0);
  EXPECT_FALSE(fs::exists(work / "out/runs.csv"));

  // The inputs in the output folder under an output's name.
  fs::create_directory(work / "inside");
  fs::copy(work / "abund.txt", work / "inside/fitted.csv");
  const std::string abundance = slurp(work / "inside/fitted.csv");
  const Ran clash =
      run_program(work.path(), {"fit", "--traits", "traits.txt", "--trait-count", "3",
                                "--abundance", "inside/fitted.csv", "--format", "numbers", "--test",
                                "3", "--out", "inside", "--overwrite"});
  EXPECT_EQ(clash.status, 2);
  EXPECT_EQ(clash.err.substr(0, clash.err.find('\n')),
            "maxtrait: --out inside: fitted.csv is the abundance file, which an output may not "
            "replace");
  EXPECT_EQ(slurp(work / "inside/fitted.csv"), abundance);
  EXPECT_EQ(names_in(work / "inside"), std::set<std::string>{"fitted.csv"});
}

TEST_F(BatchFolder, AnOutOrCheckpointItCannotUseIsRefusedNamingThePathWritingNothing) {
  std::ofstream(work / "plain") << "a file\n";
  fs::create_symlink("nowhere/else", work / "dangling");
  fs::create_symlink("loop1", work / "loop2");
  fs::create_symlink("loop2", work / "loop1");
  const std::string too_long(300, 'n');
  struct Case {
    std::vector<std::string> extra;  ///< --out and --checkpoint
    std::string line;                ///< the first line of standard error
    bool usage;                      ///< the usage line follows
  };
  const Case cases[] = {
      {{"--out", ""}, "maxtrait: --out \"\": an empty name names no folder", false},
      {{"--out", "plain/res"}, "maxtrait: --out plain/res: Not a directory", false},
      {{"--out", "dangling"}, "maxtrait: --out dangling: a symbolic link to nothing", false},
      {{"--out", "loop1/res"},
       "maxtrait: --out loop1/res: Too many levels of symbolic links",
       false},
      {{"--out", too_long}, "maxtrait: --out " + too_long + ": File name too long", false},
      {{"--out", "res", "--checkpoint", "plain/ck"},
       "maxtrait: --checkpoint plain/ck: it is not a folder",
       false},
      {{"--out", "res", "--checkpoint", "res"},
       "maxtrait: --checkpoint res is the output folder of the run; give the checkpoint a name "
       "of its own",
       true},
      {{"--out", "res", "--checkpoint", "./res/"},
       "maxtrait: --checkpoint ./res/ is the output folder of the run; give the checkpoint a "
       "name of its own",
       true},
  };
  const std::set<std::string> before = names_in(work.path());
  for (const Case& c : cases) {
    std::vector<std::string> line = fit(c.extra);
    line[0] = "test";
    const Ran ran = run_program(work.path(), line);
    EXPECT_EQ(ran.status, 2) << c.line;
    EXPECT_EQ(ran.err.substr(0, ran.err.find('\n')), c.line);
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), c.usage ? 2 : 1) << ran.err;
    EXPECT_TRUE(ran.out.empty()) << c.line;
    EXPECT_EQ(names_in(work.path()), before) << c.line;
  }
}

// An input that cannot be read is refused before anything is made: one
// line naming its flag and path and the reason, status 2, no output folder.
TEST_F(BatchFolder, AnInputItCannotReadIsRefusedNamingTheFlagAndPathWritingNothing) {
  fs::create_directory(work / "folder");
  std::ofstream(work / "traits.csv") << "species,a\ns1,1\ns2,2\n";
  std::ofstream(work / "community.csv") << "site,s1,s2\nq1,1,2\n";
  const std::vector<std::string> tables{"test",        "--traits",      "traits.csv",
                                        "--community", "community.csv", "--test",
                                        "a",           "--out",         "res"};
  const auto plus = [](std::vector<std::string> line, std::vector<std::string> extra) {
    line.insert(line.end(), extra.begin(), extra.end());
    return line;
  };
  const auto replaced = [](std::vector<std::string> line, const std::string& flag,
                           const std::string& value) {
    *std::next(std::find(line.begin(), line.end(), flag)) = value;
    return line;
  };
  struct Case {
    std::vector<std::string> line;
    std::string error;
  };
  const Case cases[] = {
      {replaced(fit({"--out", "res"}), "--traits", "absent.txt"),
       "--traits absent.txt: No such file or directory"},
      {replaced(fit({"--out", "res"}), "--traits", ""),
       "--traits \"\": an empty name names no file"},
      {replaced(fit({"--out", "res"}), "--abundance", "folder"),
       "--abundance folder: it is a folder, not a file"},
      {replaced(fit({"--out", "res"}), "--abundance", "traits.txt/abund.txt"),
       "--abundance traits.txt/abund.txt: Not a directory"},
      {replaced(tables, "--community", "aravo_comunity.csv"),
       "--community aravo_comunity.csv: No such file or directory"},
      {plus(tables, {"--prior", "priors.csv"}), "--prior priors.csv: No such file or directory"},
      {plus(tables, {"--strata", "groups.csv"}), "--strata groups.csv: No such file or directory"},
      {plus(tables, {"--checkpoint", "ck/test.ckpt", "--resume"}),
       "--checkpoint ck/test.ckpt: No such file or directory; to start the test anew, leave out "
       "--resume"},
      {plus(tables, {"--checkpoint", "folder", "--resume"}),
       "--checkpoint folder: it is a folder, not a file"},
  };
  const std::set<std::string> before = names_in(work.path());
  for (const Case& c : cases) {
    const Ran ran = run_program(work.path(), c.line);
    EXPECT_EQ(ran.status, 2) << c.error;
    EXPECT_EQ(ran.err, "maxtrait: " + c.error + "\n");
    EXPECT_TRUE(ran.out.empty()) << c.error;
    EXPECT_EQ(names_in(work.path()), before) << c.error;
  }
  // The mistyped file given to a fit as well: its --abundance table.
  const Ran fitted = run_program(work.path(), {"fit", "--traits", "traits.csv", "--abundance",
                                               "long.csv", "--test", "a", "--out", "folder"});
  EXPECT_EQ(fitted.status, 2);
  EXPECT_EQ(fitted.err, "maxtrait: --abundance long.csv: No such file or directory\n");
  EXPECT_TRUE(fs::is_empty(work / "folder")) << "no lock or temporary in an --out that exists";
}

// A failure no check foresees (here the system's write running out of
// memory, or failing in a way of its own) still ends the run with one line
// that says which command failed, and how.
TEST_F(BatchFolder, AnUnforeseenFailureNamesTheCommandAndWhatFailed) {
  const struct {
    textio::FileCalls calls;
    const char* says;
  } cases[] = {
      {{[](int, const void*, std::size_t) -> ssize_t { throw std::bad_alloc(); }, ::ftruncate,
        ::fsync, ::close, ::flock},
       "not enough memory"},
      {{[](int, const void*, std::size_t) -> ssize_t {
          throw std::runtime_error("the disk\ncontroller gave up");
        },
        ::ftruncate, ::fsync, ::close, ::flock},
       "the disk\\ncontroller gave up"},
  };
  const std::string out = (work / "out").string();
  std::vector<std::string> line = fit({"--out", out, "--overwrite"});
  line.insert(line.begin(), "maxtrait");
  for (std::string& word : line) {
    if (word.ends_with(".txt")) word = (work / word).string();
  }
  for (const auto& c : cases) {
    std::ostringstream standard_output;
    std::ostringstream standard_error;
    int status = 0;
    {
      const textio::ScopedFileCalls failing(c.calls);
      status = batch::batch_main(line, {standard_output, standard_error, false});
    }
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(standard_error.str().ends_with("maxtrait: fit --out " + out + ": " + c.says + "\n"))
        << standard_error.str();
    EXPECT_EQ(standard_error.str().find("internal error"), std::string::npos);
  }
}

/// fsync failing with EIO on the temporaries of checkpoint files only.
int fsync_failing_on_checkpoints(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::array<char, 4096> target{};
  const ssize_t length = readlink(link.c_str(), target.data(), target.size() - 1);
  if (length > 0 &&
      std::string_view(target.data(), static_cast<std::size_t>(length)).find(".test.ckpt.tmp-") !=
          std::string_view::npos) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

// The checkpoint is written beside the runs, yet a checkpoint that cannot
// be written still ends the test with its error before any output takes
// its name, however few the runs.
TEST_F(BatchFolder, ACheckpointThatCannotBeWrittenEndsTheTestBeforeItsOutputs) {
  const fs::path checkpoint = work / "ck" / "test.ckpt";
  fs::create_directories(checkpoint.parent_path());
  for (const char* runs : {"3", "400"}) {
    SCOPED_TRACE(runs);
    const fs::path out = work / (std::string("out-") + runs);
    std::vector<std::string> line = fit({"--out", out.string(), "--checkpoint", checkpoint.string(),
                                         "--runs", runs, "--given", "1"});
    line.front() = "test";
    line.insert(line.begin(), "maxtrait");
    for (std::string& word : line) {
      if (word.ends_with(".txt")) word = (work / word).string();
    }
    std::ostringstream standard_output;
    std::ostringstream standard_error;
    int status = 0;
    {
      const textio::ScopedFileCalls failing(
          {::write, ::ftruncate, fsync_failing_on_checkpoints, ::close, ::flock});
      status = batch::batch_main(line, {standard_output, standard_error, false});
    }
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(
        standard_error.str().ends_with("*ERR* IO-09 system file error - Input/output error\n"))
        << standard_error.str();
    EXPECT_FALSE(fs::exists(out / "summary.json"));
    EXPECT_TRUE(names_in(checkpoint.parent_path()).empty());
  }
}

TEST_F(BatchFolder, ProgressAndThreadsChangeNoByteOfAnOutput) {
  const auto run_with = [this](const char* folder, const char* progress, const char* threads) {
    std::vector<std::string> line{"test",  "--traits",    "traits.txt", "--trait-count",
                                  "3",     "--abundance", "abund.txt",  "--test",
                                  "3",     "--given",     "2",          "--runs",
                                  "40",    "--progress",  progress,     "--threads",
                                  threads, "--out",       folder};
    const Ran ran = run_program(work.path(), line);
    EXPECT_EQ(ran.status, 0) << ran.err;
    return ran;
  };
  const Ran shown = run_with("shown", "always", "1");
  EXPECT_NE(shown.err.find("permutation test 40 of 40 runs"), std::string::npos) << shown.err;
  const Ran hidden = run_with("hidden", "never", "4");
  EXPECT_TRUE(hidden.err.empty()) << hidden.err;
  for (const char* name : {"results.txt", "observed-predicted.txt", "multipliers.csv", "fitted.csv",
                           "diagnostics.csv", "runs.csv", "null-distribution.svg",
                           "observed-predicted.svg", "multipliers.svg", "fit-quality.svg"}) {
    EXPECT_EQ(slurp(work / "shown" / name), slurp(work / "hidden" / name)) << name;
  }
  // The report too, but for the lines that state the threads, the time, and
  // the command line and options of each run (their folders, and so the
  // checkpoints in them, progress and threads differ).
  const auto masked = [](const std::string& text) {
    return masked_report(
        text, {"started", "<dt>threads</dt>", "<dt>elapsed</dt>", "<dt>command</dt>", "<title>",
               "<code>threads</code>", "<code>progress</code>", "<code>out</code>",
               "<code>checkpoint</code>"});
  };
  const std::string report = slurp(work / "shown/report.html");
  EXPECT_FALSE(report.empty());
  EXPECT_EQ(masked(report), masked(slurp(work / "hidden/report.html")));
  json a = json::parse(slurp(work / "shown/summary.json"));
  json b = json::parse(slurp(work / "hidden/summary.json"));
  for (json* s : {&a, &b}) {
    for (const char* key : {"command", "options", "threads", "started", "elapsed_seconds"}) {
      s->erase(key);
    }
  }
  EXPECT_EQ(a, b);
}

// Numbers-only inputs given as pipes (a shell's <(cat FILE)) are read once,
// from their start, and give the outputs of the same files given by name:
// only the names recorded differ, in results.txt's first record, the
// summary and the report.
TEST_F(BatchFolder, NumbersOnlyInputsThroughPipesGiveTheOutputsOfTheirFiles) {
  for (const char* command : {"fit", "test"}) {
    SCOPED_TRACE(command);
    const bool test = std::string(command) == "test";
    const std::string rest = std::string(" --trait-count 3 --test 3 --given 2 ") +
                             (test ? "--runs 20 --no-checkpoint " : "") +
                             "--progress never --overwrite --quiet --out ";
    const std::string by_name = std::string("exec \"$0\" ") + command +
                                " --traits traits.txt --abundance abund.txt" + rest + "named";
    const std::string by_pipe = std::string("exec \"$0\" ") + command +
                                " --traits <(cat traits.txt) --abundance <(cat abund.txt)" + rest +
                                "piped";
    for (const std::string& script : {by_name, by_pipe}) {
      const Ran ran = run_program(work.path(), {"-c", script, MAXTRAIT_EXE}, {}, "/bin/bash");
      ASSERT_EQ(ran.status, 0) << script << '\n' << ran.err;
    }
    std::vector<std::string> names{"observed-predicted.txt", "multipliers.csv", "fitted.csv",
                                   "diagnostics.csv"};
    if (test) names.emplace_back("runs.csv");
    for (const std::string& name : names) {
      const std::string named = slurp(work / "named" / name);
      EXPECT_FALSE(named.empty()) << name;
      EXPECT_EQ(slurp(work / "piped" / name), named) << name;
    }
    const auto after_first_record = [](const std::string& text) {
      return text.substr(text.find('\n'));
    };
    const std::string results = slurp(work / "named/results.txt");
    EXPECT_EQ(after_first_record(slurp(work / "piped/results.txt")), after_first_record(results));
    EXPECT_EQ(results.rfind("Traits read from: traits.txt", 0), 0U) << results;
  }
}

// A positive seed draws the stream of its negative, and is recorded as
// typed; another seed draws other permutations.
TEST_F(BatchFolder, APositiveSeedDrawsTheStreamOfItsNegative) {
  const auto test_with = [this](const char* seed) {
    std::vector<std::string> line = fit({"--runs", "30", "--seed", seed, "--out", seed});
    line[0] = "test";
    const Ran ran = run_program(work.path(), line);
    EXPECT_EQ(ran.status, 0) << ran.err;
    return json::parse(slurp(work / seed / "summary.json"));
  };
  const json positive = test_with("7");
  const json negative = test_with("-7");
  const json other = test_with("-8");
  EXPECT_EQ(positive["options"]["seed"], 7);
  EXPECT_EQ(positive["test"]["seed"], 7);
  EXPECT_EQ(negative["test"]["seed"], -7);
  EXPECT_EQ(positive["test"]["statistics"], negative["test"]["statistics"]);
  EXPECT_NE(positive["test"]["statistics"], other["test"]["statistics"]);
  EXPECT_EQ(slurp(work / "7/runs.csv"), slurp(work / "-7/runs.csv"));
}

// More states, lines and quadrats than the dialogue's tables hold: 1001
// states in 5 quadrats, or 2 states in 5001 quadrats (10002 lines), whose
// positions above 999 print in results.txt as the layout's overflow mark.
TEST(BatchData, RunsBeyondTheDialogueLimits) {
  struct Study {
    int S;
    int Q;
    long overflowed;  ///< fields of results.txt too narrow for their value
  };
  for (const Study study : {Study{1001, 5, 0}, Study{2, 5001, 2 * (5001 - 999)}}) {
    const TempFolder work("batch-large");
    {
      std::ofstream traits(work / "traits.txt");
      for (int i = 0; i < study.S; ++i) traits << (i % 7) + 0.5 * (i % 3) << "\n";
      std::ofstream abundance(work / "abund.txt");
      for (int q = 1; q <= study.Q; ++q) {
        for (int i = 0; i < study.S; ++i) {
          const double share = 0.25 + 0.5 * (q % 2);
          abundance << q << ' ' << i + 1 << ' '
                    << (study.S == 2 ? (i == 0 ? share : 1.0 - share) : 1.0 / study.S) << ' '
                    << 1.0 / study.S << "\n";
        }
      }
    }
    const Ran ran = run_program(work.path(), {"fit", "--traits", "traits.txt", "--trait-count", "1",
                                              "--abundance", "abund.txt", "--test", "1",
                                              "--tolerance", "1e-6", "--out", "out", "--quiet"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    const json summary = json::parse(slurp(work / "out/summary.json"));
    EXPECT_EQ(summary["S"], study.S);
    EXPECT_EQ(summary["Q"], study.Q);
    EXPECT_EQ(summary["lines"], study.S * study.Q);
    ASSERT_EQ(summary["quadrats"].size(), static_cast<std::size_t>(study.Q));
    EXPECT_EQ(summary["quadrats"].back()["position"], study.Q);
    const std::string results = slurp(work / "out/results.txt");
    if (study.overflowed == 0) {
      EXPECT_TRUE(ran.err.empty()) << ran.err;
      continue;
    }
    EXPECT_NE(results.find("\r\n ***       0"), std::string::npos);
    EXPECT_NE(ran.err.find("maxtrait: warning: results.txt shows " +
                           std::to_string(study.overflowed) + " values too wide for its field"),
              std::string::npos)
        << ran.err;
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
  }
}

TEST_F(BatchFolder, ExactSolverMeetsEveryConstraintWhateverTheThreads) {
  for (const char* threads : {"1", "4"}) {
    const Ran ran =
        run_program(work.path(), {"test",          "--traits", "traits.txt",
                                  "--trait-count", "3",        "--abundance",
                                  "abund.txt",     "--test",   "3",
                                  "--given",       "1,2",      "--solver",
                                  "exact",         "--runs",   "20",
                                  "--threads",     threads,    "--progress",
                                  "never",         "--out",    std::string("exact-") + threads});
    ASSERT_EQ(ran.status, 0) << ran.err;
  }
  for (const char* name : {"results.txt", "multipliers.csv", "fitted.csv", "diagnostics.csv",
                           "runs.csv", "observed-predicted.txt"}) {
    EXPECT_EQ(slurp(work / "exact-1" / name), slurp(work / "exact-4" / name)) << name;
  }
  const json summary = json::parse(slurp(work / "exact-1/summary.json"));
  EXPECT_EQ(summary["options"]["solver"], "exact");
  for (const json& q : summary["quadrats"]) {
    for (const char* fit : {"reference", "full"}) {
      EXPECT_LT(q[fit]["constraint_error"].get<double>(), 1e-12) << q;
      EXPECT_FALSE(q[fit]["cap_reached"].get<bool>());
      EXPECT_LE(q[fit]["passes"].get<int>(), 200);
    }
  }
  EXPECT_LT(summary["test"]["fits"]["worst_constraint_error"].get<double>(), 1e-12);
  EXPECT_TRUE(slurp(work / "exact-1/results.txt").ends_with(" Tolerance  0.1000E-11\r\n\r\n"));
}

TEST_F(BatchFolder, AnEarlyStopEndsAtTheSameRunOnAnyThreadCount) {
  for (const std::string permute : {"per-quadrat", "per-run"}) {
    SCOPED_TRACE(permute);
    for (const char* threads : {"1", "4"}) {
      const Ran ran = run_program(
          work.path(), {"test",       "--traits",    "traits.txt", "--trait-count",
                        "3",          "--abundance", "abund.txt",  "--test",
                        "3",          "--given",     "1,2",        "--tolerance",
                        "1e-6",       "--runs",      "1000",       "--stop-early",
                        "--permute",  permute,       "--threads",  threads,
                        "--progress", "never",       "--out",      permute + "-" + threads});
      ASSERT_EQ(ran.status, 0) << ran.err;
      EXPECT_NE(ran.out.find(" runs at or above D (stopped early at run "), std::string::npos)
          << ran.out;
    }
    for (const char* name :
         {"results.txt", "multipliers.csv", "fitted.csv", "diagnostics.csv", "runs.csv"}) {
      EXPECT_EQ(slurp(work / (permute + "-1") / name), slurp(work / (permute + "-4") / name))
          << name;
    }
    const json test = json::parse(slurp(work / (permute + "-1") / "summary.json"))["test"];
    EXPECT_TRUE(test["stopped_early"].get<bool>());
    const int done = test["runs_done"].get<int>();
    EXPECT_EQ(test["runs"], 1000);
    EXPECT_GE(done, 25);
    EXPECT_LT(done, 1000);
    EXPECT_EQ(test["statistics"].size(), static_cast<std::size_t>(done));
    EXPECT_EQ(csv_rows(work / (permute + "-1") / "runs.csv").size(),
              static_cast<std::size_t>(done) + 1);
    // A large share of the runs reach D: the interval, of that share, ends
    // wholly above 0.05.
    EXPECT_GT(test["interval"][0].get<double>(), 0.05);
    const numeric::ProportionInterval interval =
        analysis::early_stop_interval(test["at_least"].get<std::int64_t>(), done);
    EXPECT_EQ(test["interval"][0].get<double>(), interval.lower);
    EXPECT_EQ(test["interval"][1].get<double>(), interval.upper);
    EXPECT_EQ(test["null_probability"].get<double>(),
              static_cast<double>(static_cast<float>(test["exceeding"].get<double>() / done)));
    // The results file records the runs done, and keeps the limits for N.
    const std::string results = slurp(work / (permute + "-1") / "results.txt");
    char record[64];
    std::snprintf(record, sizeof record, "  Number of permutation runs=  %7d\r\n", done);
    EXPECT_NE(results.find(record), std::string::npos) << results;
    EXPECT_NE(results.find("Lower and upper 95% CI for the 5% level are: 0.0370  0.0650"),
              std::string::npos)
        << results;
    if (permute != "per-quadrat") continue;
    // The runs are those of the dialogue's 25-run test, in order.
    std::string first_runs;
    for (int r = 0; r < 25; ++r) {
      first_runs +=
          "run " + std::to_string(r + 1) + hex(test["statistics"][r].get<double>()) + "\n";
    }
    const std::string expected =
        slurp(fs::path(MAXTRAIT_CASES) / "permutation-25/expected/values.txt");
    EXPECT_NE(expected.find(first_runs), std::string::npos) << first_runs;
  }
}

// With a numbers-only trait file the strata name states by number: one
// stratum of all 12 draws the runs of no strata at all, in both schemes;
// two strata draw others.
TEST_F(BatchFolder, StrataOfStateNumbersKeepTheStreamOfOneStratum) {
  std::ofstream(work / "one.csv") << "species,group\n12,all\n";
  for (int state = 1; state < 12; ++state)
    std::ofstream(work / "one.csv", std::ios::app) << state << ",all\n";
  std::ofstream(work / "two.csv") << "species,group\n";
  for (int state = 1; state <= 12; ++state) {
    std::ofstream(work / "two.csv", std::ios::app)
        << state << (state % 2 == 0 ? ",even\n" : ",odd\n");
  }
  for (const std::string permute : {"per-run", "per-quadrat"}) {
    SCOPED_TRACE(permute);
    std::map<std::string, std::string> runs;
    for (const std::string strata : {"", "one.csv", "two.csv"}) {
      std::vector<std::string> line = fit({"--given", "1,2", "--tolerance", "1e-6", "--runs", "30",
                                           "--permute", permute, "--out", "s" + strata});
      line.front() = "test";
      if (!strata.empty()) line.insert(line.end(), {"--strata", strata});
      const Ran ran = run_program(work.path(), line);
      ASSERT_EQ(ran.status, 0) << ran.err;
      runs[strata] = slurp(work / ("s" + strata) / "runs.csv");
      fs::remove_all(work / ("s" + strata));
    }
    EXPECT_EQ(runs["one.csv"], runs[""]);
    EXPECT_NE(runs["two.csv"], runs[""]);
  }
}

TEST_F(BatchFolder, ReportRedrawsThePlotsAndTheReportByteForByte) {
  const Ran ran =
      run_program(work.path(), {"test", "--traits", "traits.txt", "--trait-count", "3",
                                "--abundance", "abund.txt", "--test", "3", "--given", "1,2",
                                "--runs", "30", "--progress", "never", "--out", "out"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const char* pictures[] = {"null-distribution.svg", "observed-predicted.svg", "multipliers.svg",
                            "fit-quality.svg", "report.html"};
  std::map<std::string, std::string> drawn;
  for (const char* name : pictures) {
    drawn[name] = slurp(work / "out" / name);
    ASSERT_FALSE(drawn[name].empty()) << name;
    fs::remove(work / "out" / name);
  }
  const Ran redraw = run_program(work.path(), {"report", "out"});
  ASSERT_EQ(redraw.status, 0) << redraw.err;
  for (const char* name : pictures) EXPECT_EQ(slurp(work / "out" / name), drawn[name]) << name;

  // Without its summary there is nothing to draw from.
  fs::remove(work / "out/summary.json");
  const Ran lost = run_program(work.path(), {"report", "out"});
  EXPECT_EQ(lost.status, 1);
  EXPECT_TRUE(lost.err.starts_with("*ERR* MT-17 ")) << lost.err;

  // --no-plots leaves them out, and takes away those of the earlier run.
  const Ran plain =
      run_program(work.path(), {"fit", "--traits", "traits.txt", "--trait-count", "3",
                                "--abundance", "abund.txt", "--test", "3", "--progress", "never",
                                "--no-plots", "--overwrite", "--out", "out"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const char* name : pictures) EXPECT_FALSE(fs::exists(work / "out" / name)) << name;
}

TEST_F(BatchFolder, RefusesATraitWhoseValuesAreAllEqualBeforeAnyFit) {
  std::ofstream(work / "flat.txt") << "1 5\n2 5\n3 5\n";
  std::ofstream(work / "three.txt") << "1 1 0.2 0.3333\n1 2 0.3 0.3333\n1 3 0.5 0.3334\n";
  const Ran ran =
      run_program(work.path(), {"fit", "--traits", "flat.txt", "--trait-count", "2", "--abundance",
                                "three.txt", "--test", "2", "--out", "out"});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.err.substr(0, ran.err.find('\n')),
            "maxtrait: --test 2 is refused: Please enter the column number of a trait from 1 to "
            "2 whose values are not all equal.");
  EXPECT_FALSE(fs::exists(work / "out"));
}

// A constraint value of 0 (every species present at the lowest value of a
// trait, once shifted) ends an iterative run with status 1 and one line
// naming the quadrat by its number, the permutation run, and the trait by
// its column (trait 1 is the second constraint here, after the given trait
// 2), not the engine's dump of the values; the exact solver fits such a
// quadrat on the edge. A quadrat without species ends either solver's run.
TEST(BatchZeroConstraint, EndsTheRunWithOneLineNamingTheQuadratAndTheTrait) {
  const TempFolder work("batch-zero-constraint");
  std::ofstream(work / "two.txt") << "-1 3\n0 1\n1 2\n";
  std::ofstream(work / "observed.txt") << "5 1 0.2 0.3333\n5 2 0.3 0.3333\n5 3 0.5 0.3334\n"
                                          "7 1 1 0.3333\n7 2 0 0.3333\n7 3 0 0.3334\n";
  std::ofstream(work / "empty.txt") << "1 1 0.2 0.3333\n1 2 0.3 0.3333\n1 3 0.5 0.3334\n"
                                       "2 1 0 0.3333\n2 2 0 0.3333\n2 3 0 0.3334\n";
  const fs::path permutation = fs::path(MAXTRAIT_CASES) / "ca-error-permutation";
  for (const char* name : {"traits.txt", "abund.txt"}) fs::copy(permutation / name, work / name);
  const std::string cause =
      " has the lowest value of trait 1 (after shifting), so its community-weighted value is 0 "
      "and no fit exists; leave trait 1 out, or use --solver exact, which fits such a site on the "
      "edge";
  struct Case {
    std::vector<std::string> line;
    std::string error;  ///< the last line on standard error
    bool exact_fits;
  };
  const std::vector<Case> cases = {
      {{"fit", "--traits", "two.txt", "--trait-count", "2", "--abundance", "observed.txt", "--test",
        "1", "--given", "2"},
       "maxtrait: every species present at quadrat 7" + cause,
       true},
      {{"test", "--traits", "traits.txt", "--trait-count", "1", "--abundance", "abund.txt",
        "--test", "1", "--runs", "10", "--seed", "-3"},
       "maxtrait: permutation run 2: every species present at quadrat 1" + cause,
       true},
      {{"fit", "--traits", "traits.txt", "--trait-count", "1", "--abundance", "empty.txt", "--test",
        "1"},
       "maxtrait: no species is present at quadrat 2 (every abundance is 0), so no fit exists",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    for (const bool exact : {false, true}) {
      std::vector<std::string> line = c.line;
      line.insert(line.end(), {"--progress", "never", "--out", exact ? "exact" : "iterative"});
      if (exact) line.insert(line.end(), {"--solver", "exact"});
      const Ran ran = run_program(work.path(), line);
      if (exact && c.exact_fits) {
        EXPECT_EQ(ran.status, 0) << ran.err;
        continue;
      }
      EXPECT_EQ(ran.status, 1);
      ASSERT_TRUE(ran.err.ends_with('\n')) << ran.err;
      const std::size_t last = ran.err.rfind('\n', ran.err.size() - 2);
      EXPECT_EQ(ran.err.substr(last + 1), c.error + "\n") << ran.err;
      // Warnings before it, and nothing else.
      std::istringstream lines(ran.err.substr(0, last + 1));
      for (std::string before; std::getline(lines, before);) {
        EXPECT_TRUE(before.starts_with("maxtrait: warning: ")) << before;
      }
      fs::remove_all(work / "iterative");
      fs::remove_all(work / "exact");
    }
  }
}

TEST_F(BatchFolder, AFailedRunKeepsItsRecordsAndWritesNoSummary) {
  // The third quadrat's line of state 5 has a zero prior and a zero
  // abundance, which only its fit finds.
  const std::string abundance = slurp(work / "abund.txt");
  std::vector<std::string> lines;
  {
    std::istringstream in(abundance);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  std::ofstream bad(work / "bad.txt");
  for (std::size_t k = 0; k < lines.size(); ++k) {
    bad << (k == 28 ? "3 5 0 0" : lines[k]) << "\n";
  }
  bad.close();
  const Ran ran = run_program(
      work.path(), {"fit", "--traits", "traits.txt", "--trait-count", "3", "--abundance", "bad.txt",
                    "--test", "3", "--out", "out", "--progress", "never"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.err.find("*ERR* LI-01"), std::string::npos) << ran.err;
  EXPECT_TRUE(ran.out.empty());
  const std::string results = slurp(work / "out/results.txt");
  EXPECT_NE(results.find("\r\n   2       3"), std::string::npos) << "the records before the error";
  EXPECT_EQ(results.find("\r\n   3       0"), std::string::npos) << results;
  EXPECT_EQ(names_in(work / "out"),
            (std::set<std::string>{"results.txt", "observed-predicted.txt"}));
}

// Abundances and priors that cannot be relative abundances: a negative one
// ends the run at its line; a quadrat whose abundances do not sum to 1 is
// named in a warning (D and the p-value assume that they do).
TEST_F(BatchFolder, AbundancesThatCannotBeRelativeAreRefusedOrWarnedAbout) {
  const struct {
    const char* line_29;  ///< in place of "3 5 0.146021 0.083333"
    int status;
    const char* err;  ///< the start of standard error
  } cases[] = {
      {"3 5 -0.1 0.083333", 1,
       "*ERR* MT-16 abundance file bad.txt has the negative abundance -0.1 (line 29)\n"},
      {"3 5 0.146021 -0.5", 1,
       "*ERR* MT-16 abundance file bad.txt has the negative prior -0.5 (line 29)\n"},
      {"3 5 0.646021 0.083333", 0,
       "maxtrait: warning: the relative abundances of 1 site of bad.txt do not sum to 1: "
       "quadrat 3 (1.49999"},
  };
  std::vector<std::string> lines;
  {
    std::istringstream in(slurp(work / "abund.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  ASSERT_EQ(lines[28], "3 5 0.146021 0.083333");
  for (const auto& c : cases) {
    std::ofstream bad(work / "bad.txt");
    for (std::size_t k = 0; k < lines.size(); ++k) bad << (k == 28 ? c.line_29 : lines[k]) << "\n";
    bad.close();
    const Ran ran = run_program(work.path(), {"fit", "--traits", "traits.txt", "--trait-count", "3",
                                              "--abundance", "bad.txt", "--test", "3", "--out",
                                              "out", "--overwrite", "--progress", "never"});
    EXPECT_EQ(ran.status, c.status) << c.line_29 << ": " << ran.err;
    EXPECT_TRUE(ran.err.starts_with(c.err)) << ran.err;
  }
  EXPECT_NE(slurp(work / "out/summary.json").find("quadrat 3 (1.49999"), std::string::npos);
}

TEST_F(BatchFolder, NamesAreTakenLiterallyAndTheSummaryGoesToStandardOutput) {
  // A name that is also an environment variable (HOME) is the file of that name.
  const Ran ran = run_program(work.path(), fit({"--out", "HOME"}));
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(fs::exists(work / "HOME/summary.json"));
  EXPECT_NE(ran.out.find("R2"), std::string::npos) << ran.out;
  EXPECT_TRUE(ran.err.empty()) << ran.err;

  const Ran quiet = run_program(work.path(), fit({"--out", "q", "--quiet"}));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_TRUE(quiet.out.empty());
}

}  // namespace

namespace {

using namespace batch_program;

struct Signalled {
  int signal;
  int status;
  const char* line;
};

class BatchSignal : public testing::TestWithParam<Signalled> {};

// Stopped in the permutation test, the run closes its files with their
// complete lines, leaves no temporary file and writes no summary; it keeps
// where the test stands in the checkpoint of its folder, and says so.
TEST_P(BatchSignal, ClosesEveryFileAndLeavesNoTemporary) {
  const TempFolder work("batch-signal");
  const fs::path source = fs::path(MAXTRAIT_CASES) / "permutation-25";
  for (const char* name : {"traits.txt", "abund.txt"}) fs::copy(source / name, work / name);
  auto [child, err] = start_program(
      work.path(), {"test", "--traits", "traits.txt", "--trait-count", "3", "--abundance",
                    "abund.txt", "--test", "3", "--given", "1,2", "--tolerance", "1e-6", "--runs",
                    "100000", "--progress", "always", "--out", "out"});
  ASSERT_GT(child, 0);
  std::string seen;
  // The runs are under way.
  ASSERT_TRUE(read_until(err, seen, "permutation test 0 of 100000 runs")) << seen;
  // The limits for so many runs make the incomplete beta give its notice 19
  // times over: said once, then counted.
  const std::string notice = "maxtrait: warning: A or B too big, or ITMAX too small\n";
  EXPECT_EQ(seen.find(notice), seen.rfind(notice)) << seen;
  EXPECT_NE(seen.find("maxtrait: warning: the warning \"A or B too big, or ITMAX too small\" "
                      "came 18 more times\n"),
            std::string::npos)
      << seen;
  const Ended ended = end_program(child, err, GetParam().signal);
  seen += ended.err;
  EXPECT_EQ(ended.status, GetParam().status) << seen;
  EXPECT_NE(seen.find(std::string(GetParam().line) + "\n"), std::string::npos) << seen;
  EXPECT_EQ(names_in(work / "out"), (std::set<std::string>{"results.txt", "observed-predicted.txt",
                                                           ".maxtrait-checkpoint"}));
  const std::int32_t kept = runs_kept(work / "out/.maxtrait-checkpoint");
  EXPECT_GE(kept, 0);
  EXPECT_NE(seen.find("maxtrait: the test stands at run " + std::to_string(kept) +
                      " of 100000 in the checkpoint out/.maxtrait-checkpoint; the same command "
                      "line with --resume goes on from there\n"),
            std::string::npos)
      << seen;
  for (const char* name : {"results.txt", "observed-predicted.txt"}) {
    const std::string text = slurp(work / "out" / name);
    EXPECT_TRUE(text.ends_with("\r\n")) << name;
  }
  // Every line of the observed-predicted file: those of the dialogue's file
  // of a run on the same data.
  const auto lines = [](const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
  };
  EXPECT_EQ(lines(slurp(work / "out/observed-predicted.txt")),
            lines(slurp(fs::path(MAXTRAIT_CASES) / "fit-only-obspred/expected/obspred.txt")));
}

// The confidence limits of 2^31 - 1 runs take minutes of incomplete beta
// functions before the first run; a signal ends them, and the run, at once.
TEST(BatchSignalBeforeTheRuns, EndsTheConfidenceLimits) {
  const TempFolder work("batch-signal-limits");
  const fs::path source = fs::path(MAXTRAIT_CASES) / "permutation-25";
  for (const char* name : {"traits.txt", "abund.txt"}) fs::copy(source / name, work / name);
  auto [child, err] =
      start_program(work.path(), {"test", "--traits", "traits.txt", "--trait-count", "3",
                                  "--abundance", "abund.txt", "--test", "3", "--tolerance", "1e-6",
                                  "--runs", "2147483647", "--progress", "never", "--out", "out"});
  ASSERT_GT(child, 0);
  // The observed-predicted file is opened just before the limits.
  while (!fs::exists(work / "out/observed-predicted.txt")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(child, SIGTERM);
  // Not a measure of speed: a run that went on with the limits would hold
  // the test for minutes, and is killed well before.
  bool ended_itself = false;
  for (int waited = 0; waited < 600 && !ended_itself; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    siginfo_t info{};
    ended_itself =
        waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child;
  }
  const Ended ended = end_program(child, err, ended_itself ? 0 : SIGKILL);
  EXPECT_TRUE(ended_itself);
  EXPECT_EQ(ended.status, 143);
  EXPECT_NE(ended.err.find("*ERR* MT-13 program terminated (SIGTERM)\n"), std::string::npos)
      << ended.err;
  EXPECT_FALSE(fs::exists(work / "out/summary.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, BatchSignal,
    testing::Values(Signalled{SIGTERM, 143, "*ERR* MT-13 program terminated (SIGTERM)"},
                    Signalled{SIGINT, 130, "*ERR* KO-05 program interrupted from keyboard"},
                    Signalled{SIGHUP, 129, "*ERR* MT-13 program terminated (SIGHUP)"},
                    Signalled{SIGUSR1, 138, "*ERR* MT-13 program terminated (SIGUSR1)"},
                    Signalled{SIGXCPU, 152, "*ERR* MT-13 program terminated (SIGXCPU)"}),
    [](const testing::TestParamInfo<Signalled>& param) {
      return std::string(sigabbrev_np(param.param.signal));
    });

}  // namespace

namespace {

using namespace batch_program;

/// A folder holding a finished test in out/, and a long test to be started
/// there again.
class BatchOutputFolder : public testing::Test {
 protected:
  BatchOutputFolder() {
    const fs::path source = fs::path(MAXTRAIT_CASES) / "permutation-25";
    for (const char* name : {"traits.txt", "abund.txt"}) fs::copy(source / name, work / name);
  }
  static std::vector<std::string> test_line(const std::string& runs,
                                            std::vector<std::string> extra = {}) {
    std::vector<std::string> line{"test",   "--traits",    "traits.txt", "--trait-count",
                                  "3",      "--abundance", "abund.txt",  "--test",
                                  "3",      "--given",     "1,2",        "--tolerance",
                                  "1e-6",   "--runs",      runs,         "--progress",
                                  "always", "--out",       "out"};
    line.insert(line.end(), extra.begin(), extra.end());
    return line;
  }
  /// Starts the long test with `extra` and waits until its output shows `text`.
  pid_t start_long(const std::string& text, std::vector<std::string> extra = {}) {
    auto [child, err] = start_program(work.path(), test_line("100000", std::move(extra)));
    err_ = err;
    std::string seen;
    EXPECT_TRUE(read_until(err_, seen, text)) << seen;
    return child;
  }
  Ended end(pid_t child, int signal) { return end_program(child, err_, signal); }
  /// The files of out/ whose names start with a dot: temporaries.
  std::set<std::string> hidden() const {
    std::set<std::string> names;
    for (const std::string& name : names_in(work / "out")) {
      if (name.starts_with(".")) names.insert(name);
    }
    return names;
  }

  TempFolder work{"batch-output-folder"};
  int err_ = -1;
};

// A run over an earlier one takes its summary.json away before it writes
// anything, so a run killed at any moment leaves no summary beside files that
// are not all its own; the next run into the folder, whatever its flags,
// sweeps the temporaries the killed one left.
TEST_F(BatchOutputFolder, AKilledOverwriteLeavesNoSummaryAndTheNextRunSweepsItsTemporaries) {
  for (const char* moment : {"observed fit", "permutation test 0 of 100000 runs"}) {
    ASSERT_EQ(run_program(work.path(), test_line("20", {"--overwrite"})).status, 0);
    ASSERT_TRUE(fs::exists(work / "out/summary.json"));
    const Ended killed = end(start_long(moment, {"--overwrite"}), SIGKILL);
    EXPECT_EQ(killed.status, -1) << moment;
    EXPECT_FALSE(fs::exists(work / "out/summary.json")) << moment;
    EXPECT_FALSE(hidden().empty()) << moment << ": the killed run's temporaries";
    const Ran next = run_program(work.path(), test_line("20", {"--overwrite"}));
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(hidden().empty()) << moment;
  }
}

// A report that cannot be written (report.html's name taken by a folder)
// ends the run before summary.json takes its name.
TEST_F(BatchOutputFolder, AFailedReportLeavesNoSummary) {
  ASSERT_EQ(run_program(work.path(), test_line("20")).status, 0);
  fs::remove(work / "out/report.html");
  fs::create_directories(work / "out/report.html/inside");
  const Ran ran = run_program(work.path(), test_line("20", {"--overwrite"}));
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.err.find("*ERR* IO-09 system file error - Is a directory"), std::string::npos)
      << ran.err;
  EXPECT_FALSE(fs::exists(work / "out/summary.json"));
}

// summary.json records the SHA-256 of each data file beside it; a report, a
// merge and a resume refuse a folder whose files are not those.
TEST_F(BatchOutputFolder, TheSummaryRecordsItsFilesAndReportAndResumeCheckThem) {
  const std::vector<std::string> checkpointed = test_line("20", {"--checkpoint", "ck"});
  ASSERT_EQ(run_program(work.path(), checkpointed).status, 0);
  const json summary = json::parse(slurp(work / "out/summary.json"));
  std::vector<std::string> names;
  for (const json& file : summary["files"]) {
    names.push_back(file["name"]);
    std::string why;
    EXPECT_EQ(file["sha256"], *runfolder::sha256_of((work / "out" / names.back()).string(), why))
        << names.back();
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"results.txt", "observed-predicted.txt", "multipliers.csv",
                                      "fitted.csv", "diagnostics.csv", "runs.csv"}));

  std::ofstream(work / "out/fitted.csv", std::ios::app) << "9,9,1,0.5,0.5,0.5\n";
  const std::string unlike =
      "fitted.csv in out is not the file its summary.json describes: its SHA-256 differs (the "
      "file was changed or replaced)";
  const Ran report = run_program(work.path(), {"report", "out"});
  EXPECT_EQ(report.status, 1);
  EXPECT_EQ(report.err, "*ERR* MT-17 " + unlike + "\n");
  std::vector<std::string> resume = checkpointed;
  resume.emplace_back("--resume");
  const Ran resumed = run_program(work.path(), resume);
  EXPECT_EQ(resumed.status, 2);
  EXPECT_EQ(resumed.err.substr(0, resumed.err.find('\n')), "maxtrait: --resume: " + unlike);
  EXPECT_TRUE(fs::exists(work / "out/summary.json")) << "a refused run changes nothing";
}

// One run at a time per folder: a second run, a report or a merge into a
// folder that a run holds is refused, and leaves that run's temporaries.
TEST_F(BatchOutputFolder, ASecondRunIntoAFolderInUseIsRefused) {
  for (const char* seed : {"-1", "-2"}) {
    ASSERT_EQ(run_program(work.path(), test_line("20", {"--seed", seed})).status, 0);
    fs::rename(work / "out", work / ("done" + std::string(seed)));
  }
  const pid_t live =
      start_long("permutation test 0 of 100000 runs", {"--checkpoint", "ck", "--overwrite"});
  const std::set<std::string> temporaries = hidden();
  ASSERT_FALSE(temporaries.empty());
  const std::string busy =
      "out is in use by another run of maxtrait, which holds its lock; wait until it ends, or "
      "give another folder";
  for (const auto& [line, refusal] :
       {std::pair{test_line("20", {"--checkpoint", "ck", "--overwrite"}), "--out " + busy},
        std::pair{std::vector<std::string>{"report", "out"}, busy},
        std::pair{
            std::vector<std::string>{"merge", "--out", "out", "--overwrite", "done-1", "done-2"},
            "--out " + busy}}) {
    const Ran second = run_program(work.path(), line);
    EXPECT_EQ(second.status, 2) << line[0];
    EXPECT_EQ(second.err.substr(0, second.err.find('\n')), "maxtrait: " + refusal);
    EXPECT_EQ(hidden(), temporaries) << line[0];
  }
  EXPECT_EQ(end(live, SIGTERM).status, 143);
}

// The inputs' digests in summary.json are those of the bytes the run read:
// inputs changed once they are read (here while the runs go on, the run
// held still meanwhile) do not change them, whether a numbers-only file or
// a table.
TEST_F(BatchOutputFolder, InputDigestsAreThoseOfTheBytesTheRunRead) {
  {
    std::ifstream numbers(work / "traits.txt");
    std::ofstream table(work / "traits.csv");
    table << "species,a,b,c\n";
    int species = 0;
    for (double a, b, c; numbers >> a >> b >> c;) {
      table << "s" << ++species << ',' << a << ',' << b << ',' << c << '\n';
    }
  }
  for (const std::vector<std::string>& traits :
       {std::vector<std::string>{"traits.txt", "--trait-count", "3"},
        std::vector<std::string>{"traits.csv"}}) {
    std::vector<std::string> line{"--traits"};
    line.insert(line.end(), traits.begin(), traits.end());
    for (const char* word : {"--abundance", "abund.txt", "--test", "3", "--given", "1,2",
                             "--tolerance", "1e-6", "--runs", "200", "--threads", "2", "--progress",
                             "always", "--out", "out", "--overwrite"}) {
      line.emplace_back(word);
    }
    line.insert(line.begin(), "test");
    const std::map<std::string, std::string> read{
        {traits[0], *runfolder::sha256_of_bytes(slurp(work / traits[0]))},
        {"abund.txt", *runfolder::sha256_of_bytes(slurp(work / "abund.txt"))}};
    auto [child, err] = start_program(work.path(), line);
    std::string seen;
    ASSERT_TRUE(read_until(err, seen, "permutation test 0 of 200 runs")) << seen;
    // Held still while the inputs change, so that they change during the run.
    ASSERT_EQ(kill(child, SIGSTOP), 0);
    siginfo_t state{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &state, WSTOPPED | WEXITED | WNOWAIT), 0);
    ASSERT_EQ(state.si_code, CLD_STOPPED) << "the run ended before its inputs changed";
    for (const auto& [name, digest] : read) std::ofstream(work / name, std::ios::app) << "\n";
    ASSERT_EQ(kill(child, SIGCONT), 0);
    const Ended ended = end_program(child, err, 0);
    ASSERT_EQ(ended.status, 0) << traits[0] << ": " << seen << ended.err;
    const json summary = json::parse(slurp(work / "out/summary.json"));
    ASSERT_EQ(summary["inputs"].size(), 2U);
    for (const json& input : summary["inputs"]) {
      const std::string path = input["path"];
      EXPECT_EQ(input["sha256"], read.at(path)) << path;
      EXPECT_NE(input["sha256"], *runfolder::sha256_of_bytes(slurp(work / path))) << path;
    }
  }
}

}  // namespace
