// Tests under an MPI launcher: with 1, 2 and 3 processes, each output of
// a test is byte for byte that of the program run as one process (the
// lines that record when the run started and how long it took aside): a
// plain test, one that stops early, one whose fit fails in a chunk another
// process fits, and the resume of a checkpoint made without MPI; and a
// process killed in the middle of a test ends the job, whose checkpoint
// goes on.
#include <fcntl.h>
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

/// The launcher's arguments that start the program in `ranks` processes:
/// its flags let it run as root and on more processes than cores, in a
/// container whose shared memory has no single-copy mechanism.
std::vector<std::string> launcher_flags(int ranks) {
  return {"--oversubscribe",
          "--allow-run-as-root",
          "--mca",
          "btl_vader_single_copy_mechanism",
          "none",
          "-n",
          std::to_string(ranks),
          MAXTRAIT_EXE};
}

/// The program under the launcher with `ranks` processes, in `dir`.
Ran run_launched(const fs::path& dir, int ranks, const std::vector<std::string>& arguments) {
  std::vector<std::string> line = launcher_flags(ranks);
  line.insert(line.end(), arguments.begin(), arguments.end());
  return run_program(dir, line, {}, MAXTRAIT_MPIEXEC);
}

/// Two runs' outputs are the same bytes but for what records each run
/// itself: its time, its processes and threads (the launcher binds each
/// process to its own cores), and its command line (whose program name the
/// launcher gives).
void expect_same_outputs(const fs::path& one, const fs::path& launched) {
  batch_program::expect_same_outputs(
      one, launched, {"started", "elapsed_seconds", "command", "ranks", "threads"},
      {"started", "<dt>elapsed</dt>", "<dt>command</dt>", "<dt>threads</dt>"});
}

/// A 3000-run test of e2e/permutation-25's data whose checkpoint `file` is
/// written every 50 ms.
std::vector<std::string> long_test(const char* file) {
  return {"test",       "--traits",
          "traits.txt", "--trait-count",
          "3",          "--abundance",
          "abund.txt",  "--test",
          "3",          "--given",
          "1,2",        "--tolerance",
          "1e-6",       "--runs",
          "3000",       "--progress",
          "never",      "--out",
          "out",        "--checkpoint",
          file,         "--checkpoint-every",
          "0.05"};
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

// A permuted fit fails its CA check in a run that process 1 fits (chunks
// of 32 runs of the two quadrats): run 55 with a permutation per quadrat
// and seed -9, run 52 with one per run and seed -10. Rank 0 shows the
// report of the one-process run, once, and every process ends with
// status 1.
TEST_F(Launched, AFailedFitInAnotherProcessEndsTheRunAsInOneProcess) {
  copy_case("ca-error-mid-permutation", {"traits.txt", "abund.txt"});
  struct Case {
    const char* permute;
    const char* seed;
    std::int32_t runs_kept;
  };
  for (const Case& c : {Case{"per-quadrat", "-9", 54}, Case{"per-run", "-10", 51}}) {
    SCOPED_TRACE(c.permute);
    const std::vector<std::string> line{"test", "--traits",     "traits.txt", "--trait-count",
                                        "2",    "--abundance",  "abund.txt",  "--test",
                                        "2",    "--given",      "1",          "--tolerance",
                                        "1e-5", "--runs",       "200",        "--seed",
                                        c.seed, "--permute",    c.permute,    "--threads",
                                        "2",    "--progress",   "never",      "--out",
                                        "out",  "--checkpoint", "ck",         "--checkpoint-every",
                                        "0"};
    fs::remove_all(work / "out");
    fs::remove(work / "ck");
    const Ran one = run_program(work.path(), line);
    ASSERT_EQ(one.status, 1);
    ASSERT_NE(one.err.find("ERROR in CA:"), std::string::npos) << one.err;
    EXPECT_EQ(runs_kept(work / "ck"), c.runs_kept);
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
      EXPECT_EQ(runs_kept(work / "ck"), c.runs_kept);
    }
  }
}

// A test stopped by SIGTERM as one process goes on under the launcher with
// 3 processes, to the outputs of the test never stopped.
TEST_F(Launched, ResumesACheckpointMadeWithoutIt) {
  copy_case("permutation-25", {"traits.txt", "abund.txt"});
  const std::vector<std::string> line = long_test("ck");
  ASSERT_EQ(run_program(work.path(), line).status, 0);
  fs::rename(work / "out", work / "one");
  fs::remove(work / "ck");
  auto [child, err] = start_program(work.path(), line);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(wait_for_runs(child, work / "ck", 100));
  const Ended stopped = end_program(child, err, SIGTERM);
  ASSERT_EQ(stopped.status, 143) << stopped.err;
  ASSERT_LT(runs_kept(work / "ck"), 3000);
  std::vector<std::string> resumed = line;
  resumed.emplace_back("--resume");
  const Ran launched = run_launched(work.path(), 3, resumed);
  ASSERT_EQ(launched.status, 0) << launched.err;
  // The command line differs by --resume.
  expect_same_outputs(work / "one", work / "out");
}

/// The process of the program whose launcher gave it rank `rank`, among
/// those running `marker` in their command line; -1 if there is none.
pid_t launched_process(int rank, const std::string& marker) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = slurp(entry.path() / "cmdline");
    if (command.find(marker) == std::string::npos || command.find("mpi") != std::string::npos) {
      continue;
    }
    const std::string environment = slurp(entry.path() / "environ");
    const std::string wanted = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
    for (std::size_t at = 0; at < environment.size();) {
      const std::size_t end = environment.find('\0', at);
      if (environment.compare(at, end - at, wanted) == 0) return std::stoi(name);
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return -1;
}

// A process killed in the middle of the runs ends the job: the launcher
// names it, no output is left half-written (no summary, results.txt with
// whole lines, up to its last block), and the checkpoint kept goes on, under another number of
// processes, to the outputs of a test never stopped.
TEST_F(Launched, AProcessThatDiesEndsTheJobAndTheCheckpointGoesOn) {
  copy_case("permutation-25", {"traits.txt", "abund.txt"});
  const std::vector<std::string> line = long_test("dying.ckpt");
  ASSERT_EQ(run_program(work.path(), line).status, 0);
  fs::rename(work / "out", work / "one");
  fs::remove(work / "dying.ckpt");
  std::vector<std::string> launched = launcher_flags(2);
  launched.insert(launched.end(), line.begin(), line.end());
  auto [launcher, err] = start_program(work.path(), launched, {}, MAXTRAIT_MPIEXEC);
  ASSERT_GT(launcher, 0);
  ASSERT_TRUE(wait_for_runs(launcher, work / "dying.ckpt", 50));
  const pid_t second = launched_process(1, "dying.ckpt");
  ASSERT_GT(second, 0);
  kill(second, SIGKILL);
  const Ended ended = end_program(launcher, err, 0);
  EXPECT_GT(ended.status, 0);
  EXPECT_NE(ended.err.find("rank 1"), std::string::npos) << ended.err;
  EXPECT_FALSE(fs::exists(work / "out/summary.json"));
  const std::string results = slurp(work / "out/results.txt");
  EXPECT_TRUE(results.empty() || results.ends_with("\r\n"));
  ASSERT_GE(runs_kept(work / "dying.ckpt"), 50);
  ASSERT_LT(runs_kept(work / "dying.ckpt"), 3000);

  std::vector<std::string> resumed = line;
  resumed.emplace_back("--resume");
  const Ran again = run_launched(work.path(), 3, resumed);
  ASSERT_EQ(again.status, 0) << again.err;
  expect_same_outputs(work / "one", work / "out");
}

}  // namespace
