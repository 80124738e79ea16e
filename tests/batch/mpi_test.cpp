// Tests under an MPI launcher: with 1, 2 and 3 processes, each output of
// a test is byte for byte that of the program run as one process (the
// lines that record when the run started and how long it took aside): a
// plain test, one that stops early, one whose fit fails in a chunk another
// process fits, and the resume of a checkpoint made without MPI.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch/program_run.h"
#include "support/folder_files.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using namespace batch_program;

/// The program under the launcher with `ranks` processes, in `dir`. The
/// launcher's flags let it run as root and on more processes than cores,
/// in a container whose shared memory has no single-copy mechanism.
Ran run_launched(const fs::path& dir, int ranks, const std::vector<std::string>& arguments) {
  std::vector<std::string> line{"--oversubscribe",
                                "--allow-run-as-root",
                                "--mca",
                                "btl_vader_single_copy_mechanism",
                                "none",
                                "-n",
                                std::to_string(ranks),
                                MAXTRAIT_EXE};
  line.insert(line.end(), arguments.begin(), arguments.end());
  return run_program(dir, line, {}, MAXTRAIT_MPIEXEC);
}

/// Two runs' outputs are the same bytes but for the time of each run and
/// the program's name as the launcher gives it.
void expect_same_outputs(const fs::path& one, const fs::path& launched) {
  ASSERT_EQ(names_in(one), names_in(launched));
  for (const std::string& name : names_in(one)) {
    const std::string a = slurp(one / name);
    const std::string b = slurp(launched / name);
    if (name == "summary.json") {
      json x = json::parse(a);
      json y = json::parse(b);
      for (json* s : {&x, &y}) {
        s->erase("started");
        s->erase("elapsed_seconds");
        (*s)["command"].erase(0);
      }
      EXPECT_EQ(x, y);
    } else if (name == "report.html") {
      const auto masked = [](const std::string& text) {
        return masked_report(text, {"started", "<dt>elapsed</dt>", "<dt>command</dt>"});
      };
      EXPECT_EQ(masked(a), masked(b));
    } else {
      EXPECT_EQ(a, b) << name;
    }
  }
}

class Launched : public testing::Test {
 protected:
  /// The inputs of the e2e case `name` in a folder `one` for the single
  /// process and one for each launch.
  void copy_case(const char* name, std::initializer_list<const char*> files) {
    const fs::path source = fs::path(MAXTRAIT_CASES) / name;
    for (const char* f : files) fs::copy(source / f, work / f);
  }
  TempFolder work{"mpi"};
};

TEST_F(Launched, EveryOutputIsThatOfOneProcess) {
  copy_case("permutation-25", {"traits.txt", "abund.txt"});
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };
  const Case cases[] = {{"plain", {"--runs", "300"}},
                        {"early stop", {"--runs", "20000", "--stop-early", "--alpha", "0.15"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> line{"test",  "--traits",    "traits.txt", "--trait-count",
                                  "3",     "--abundance", "abund.txt",  "--test",
                                  "3",     "--given",     "1,2",        "--tolerance",
                                  "1e-6",  "--threads",   "2",          "--progress",
                                  "never", "--out",       "out"};
    line.insert(line.end(), c.extra.begin(), c.extra.end());
    fs::remove_all(work / "out");
    const Ran one = run_program(work.path(), line);
    ASSERT_EQ(one.status, 0) << one.err;
    fs::rename(work / "out", work / "one");
    for (const int ranks : {1, 2, 3}) {
      SCOPED_TRACE(ranks);
      const Ran launched = run_launched(work.path(), ranks, line);
      ASSERT_EQ(launched.status, 0) << launched.err;
      EXPECT_EQ(launched.out, one.out);
      EXPECT_EQ(launched.err, one.err);
      expect_same_outputs(work / "one", work / "out");
      fs::remove_all(work / "out");
    }
    fs::remove_all(work / "one");
  }
}

// The permuted fit of run 55 fails its CA check: with chunks of 32 runs of
// the two quadrats, process 1 fits it. Rank 0 shows the report of the
// one-process run, once, and every process ends with status 1.
TEST_F(Launched, AFailedFitInAnotherProcessEndsTheRunAsInOneProcess) {
  copy_case("ca-error-mid-permutation", {"traits.txt", "abund.txt"});
  const std::vector<std::string> line{"test",       "--traits",
                                      "traits.txt", "--trait-count",
                                      "2",          "--abundance",
                                      "abund.txt",  "--test",
                                      "2",          "--given",
                                      "1",          "--tolerance",
                                      "1e-5",       "--runs",
                                      "200",        "--seed",
                                      "-9",         "--threads",
                                      "2",          "--progress",
                                      "never",      "--out",
                                      "out",        "--checkpoint",
                                      "ck",         "--checkpoint-every",
                                      "0"};
  const Ran one = run_program(work.path(), line);
  ASSERT_EQ(one.status, 1);
  ASSERT_NE(one.err.find("ERROR in CA:"), std::string::npos) << one.err;
  EXPECT_EQ(runs_kept(work / "ck"), 54);
  const std::string results = slurp(work / "out/results.txt");
  for (const int ranks : {1, 2, 3}) {
    SCOPED_TRACE(ranks);
    fs::remove_all(work / "out");
    fs::remove(work / "ck");
    const Ran launched = run_launched(work.path(), ranks, line);
    EXPECT_EQ(launched.status, 1);
    // The launcher adds its own lines after the program's.
    EXPECT_EQ(launched.err.substr(0, one.err.size()), one.err);
    EXPECT_EQ(slurp(work / "out/results.txt"), results);
    EXPECT_EQ(runs_kept(work / "ck"), 54);
  }
}

// A test stopped by SIGTERM as one process goes on under the launcher with
// 3 processes, to the outputs of the test never stopped.
TEST_F(Launched, ResumesACheckpointMadeWithoutIt) {
  copy_case("permutation-25", {"traits.txt", "abund.txt"});
  const std::vector<std::string> line{"test",       "--traits",
                                      "traits.txt", "--trait-count",
                                      "3",          "--abundance",
                                      "abund.txt",  "--test",
                                      "3",          "--given",
                                      "1,2",        "--tolerance",
                                      "1e-6",       "--runs",
                                      "3000",       "--progress",
                                      "never",      "--out",
                                      "out",        "--checkpoint",
                                      "ck",         "--checkpoint-every",
                                      "0"};
  ASSERT_EQ(run_program(work.path(), line).status, 0);
  fs::rename(work / "out", work / "one");
  fs::remove(work / "ck");
  auto [child, err] = start_program(work.path(), line);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(wait_for_runs(child, work / "ck", 100));
  kill(child, SIGTERM);
  std::string seen;
  read_until(err, seen, "never comes");
  close(err);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 143) << seen;
  ASSERT_LT(runs_kept(work / "ck"), 3000);
  std::vector<std::string> resumed = line;
  resumed.emplace_back("--resume");
  const Ran launched = run_launched(work.path(), 3, resumed);
  ASSERT_EQ(launched.status, 0) << launched.err;
  // The command line differs by --resume.
  json a = json::parse(slurp(work / "one/summary.json"));
  json b = json::parse(slurp(work / "out/summary.json"));
  for (json* s : {&a, &b}) {
    for (const char* key : {"command", "started", "elapsed_seconds"}) s->erase(key);
  }
  EXPECT_EQ(a, b);
  for (const char* name : {"results.txt", "runs.csv", "multipliers.csv", "null-distribution.svg"}) {
    EXPECT_EQ(slurp(work / "one" / name), slurp(work / "out" / name)) << name;
  }
}

}  // namespace
