// Tests under an MPI launcher: with 1, 2 and 3 processes, each output of
// a test is byte for byte that of the program run as one process (the
// lines that record when the run started and how long it took aside): a
// plain test, one that stops early, one whose fit fails in a chunk another
// process fits, and the resume of a checkpoint made without MPI; and a
// process killed in the middle of a test ends the job, whose checkpoint
// goes on. Every process runs the same test or the job ends with MT-19,
// and whatever ends rank 0's command ends every process with its status.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runfolder/digest.h"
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

/// The launcher's arguments that start the program in `ranks` processes
/// of one program in folder `dir` with `arguments`, then `others` more in
/// `other_dir` with `other_arguments`: each process, as it ends, adds a
/// line "RANK STATUS" to the file `statuses`. Its flags keep the launcher
/// from stopping the other processes when one ends with a status not 0.
std::vector<std::string> launcher_recording(const fs::path& statuses, int ranks,
                                            const fs::path& dir,
                                            const std::vector<std::string>& arguments,
                                            int others = 0, const fs::path& other_dir = {},
                                            const std::vector<std::string>& other_arguments = {}) {
  std::vector<std::string> line = launcher_flags(ranks);
  line.pop_back();
  line.insert(line.end(), {"--mca", "orte_abort_on_non_zero_status", "0"});
  const auto program = [&](const fs::path& where, const std::vector<std::string>& given) {
    line.insert(line.end(), {"--wdir", where.string(), "/bin/sh", "-c",
                             "\"$0\" \"$@\"; s=$?; echo \"$OMPI_COMM_WORLD_RANK $s\" >> '" +
                                 statuses.string() + "'; exit $s",
                             MAXTRAIT_EXE});
    line.insert(line.end(), given.begin(), given.end());
  };
  program(dir, arguments);
  if (others > 0) {
    line.insert(line.end(), {":", "-n", std::to_string(others)});
    program(other_dir, other_arguments);
  }
  return line;
}

/// The statuses that the processes of a launch recorded in `statuses`, by rank.
std::map<int, int> statuses_of(const fs::path& statuses) {
  std::map<int, int> by_rank;
  std::istringstream lines(slurp(statuses));
  for (int rank = 0, status = 0; lines >> rank >> status;) by_rank[rank] = status;
  return by_rank;
}

/// The lines of `err` that the program wrote (the launcher's own are
/// framed by its rules of dashes and follow them).
std::string program_lines(const std::string& err) { return err.substr(0, err.find("-----")); }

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

/// The test of e2e/permutation-25's data with `extra` options.
std::vector<std::string> short_test(std::initializer_list<const char*> extra = {}) {
  std::vector<std::string> line{"test",  "--traits",    "traits.txt", "--trait-count",
                                "3",     "--abundance", "abund.txt",  "--test",
                                "3",     "--given",     "1,2",        "--tolerance",
                                "1e-6",  "--runs",      "300",        "--progress",
                                "never", "--out",       "out"};
  line.insert(line.end(), extra.begin(), extra.end());
  return line;
}

/// `line` with the value after `flag` replaced by `value`, and the flag
/// by `other_flag` where one is given.
std::vector<std::string> with(std::vector<std::string> line, const std::string& flag,
                              const std::string& value, const std::string& other_flag = {}) {
  const auto at = std::find(line.begin(), line.end(), flag);
  if (at == line.end()) return line;
  *std::next(at) = value;
  if (!other_flag.empty()) *at = other_flag;
  return line;
}

/// The launch `line` in `dir`, given a minute: a job that hangs is
/// stopped and shows as `hung`.
Ended launch_in_time(const fs::path& dir, const std::vector<std::string>& line, bool& hung) {
  auto [launcher, err] = start_program(dir, line, {}, MAXTRAIT_MPIEXEC);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  hung = true;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(launcher, &status, WNOHANG) == launcher) {
      hung = false;
      Ended ended;
      ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      char buffer[512];
      for (ssize_t n; (n = read(err, buffer, sizeof buffer)) > 0;) {
        ended.err.append(buffer, static_cast<std::size_t>(n));
      }
      close(err);
      return ended;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The launcher passes the signal on to the job's processes.
  return end_program(launcher, err, SIGTERM);
}

// A process whose test is not rank 0's (another input, another option)
// ends the job before anything is written: rank 0 names it and what
// differs in one line, and every process ends with status 1.
TEST_F(Launched, AProcessWithAnotherTestEndsTheJob) {
  copy_case("permutation-25", {"traits.txt", "abund.txt"});
  const fs::path other = work / "other";
  fs::create_directories(other);
  fs::copy(work / "traits.txt", other / "traits.txt");
  // The first abundance 1 % larger.
  std::string abundances = slurp(work / "abund.txt");
  abundances.replace(abundances.find("0.226841"), 8, "0.229109");
  std::ofstream(other / "abund.txt", std::ios::binary) << abundances;
  const std::string sha_here = *runfolder::sha256_of_bytes(slurp(work / "abund.txt"));
  const std::string sha_there = *runfolder::sha256_of_bytes(abundances);

  const std::vector<std::string> line = short_test();
  struct Case {
    const char* name;
    fs::path dir;
    std::vector<std::string> arguments;
    std::string differs;
  };
  const std::string kAnother = "runs another test than process 0: ";
  const Case cases[] = {
      {"an abundance changed by 1 %", other, line,
       kAnother + "its abundance file is abund.txt with SHA-256 " + sha_there +
           ", process 0's abund.txt with SHA-256 " + sha_here},
      {"another --test", work.path(), with(with(line, "--test", "2"), "--given", "1,3"),
       kAnother + "its --test is [2], process 0's [3]"},
      {"another --solver", work.path(), with(line, "--tolerance", "exact", "--solver"),
       kAnother + "its --solver is \"exact\", process 0's \"iterative\""},
      {"another --trait-count", work.path(), with(line, "--trait-count", "4"),
       kAnother + "its --trait-count is 4, process 0's 3"},
      {"a command line refused", work.path(), with(line, "--trait-count", "2"),
       "runs another command line than process 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int ranks : {2, 3}) {
      SCOPED_TRACE(ranks);
      fs::remove(work / "statuses");
      bool hung = false;
      const Ended ran = launch_in_time(work.path(),
                                       launcher_recording(work / "statuses", ranks - 1, work.path(),
                                                          line, 1, c.dir, c.arguments),
                                       hung);
      ASSERT_FALSE(hung) << ran.err;
      EXPECT_EQ(program_lines(ran.err), "*ERR* MT-19 process " + std::to_string(ranks - 1) +
                                            " of the " + std::to_string(ranks) + " of the job " +
                                            c.differs + "\n");
      std::map<int, int> every;
      for (int r = 0; r < ranks; ++r) every[r] = 1;
      EXPECT_EQ(statuses_of(work / "statuses"), every);
      EXPECT_FALSE(fs::exists(work / "out"));
      EXPECT_FALSE(fs::exists(other / "out"));
    }
  }
}

// Rank 0's command that fails, before the runs (a folder that cannot be
// made beneath a file, or a folder in which no file can be made, an input
// that is missing) or after them (summary.json cannot take the place of a
// folder), ends every process of the job with rank 0's status; rank 0
// alone says why, and no process is left waiting.
TEST_F(Launched, AFailureOfRank0EndsEveryProcessWithItsStatus) {
  copy_case("permutation-25", {"traits.txt", "abund.txt"});
  std::ofstream(work / "a-file") << "not a folder\n";
  fs::create_directories(work / "taken/summary.json/inside");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string says;  ///< rank 0's line, where a test fixes it
  };
  const Case cases[] = {
      {"a folder beneath a file", with(short_test(), "--out", "a-file/out"), {}},
      {"a folder of the system's", with(short_test(), "--out", "/proc"), {}},
      {"summary.json where a folder is", with(short_test({"--overwrite"}), "--out", "taken"), {}},
      {"an input that is missing", with(short_test(), "--abundance", "absent.txt"),
       "maxtrait: --abundance absent.txt: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int ranks : {2, 3}) {
      SCOPED_TRACE(ranks);
      fs::remove(work / "statuses");
      bool hung = false;
      const Ended ended = launch_in_time(
          work.path(), launcher_recording(work / "statuses", ranks, work.path(), c.arguments),
          hung);
      ASSERT_FALSE(hung) << ended.err;
      const std::map<int, int> statuses = statuses_of(work / "statuses");
      ASSERT_EQ(statuses.size(), static_cast<std::size_t>(ranks)) << ended.err;
      const int first = statuses.at(0);
      EXPECT_NE(first, 0);
      for (const auto& [rank, status] : statuses) EXPECT_EQ(status, first) << "rank " << rank;
      const std::string said = program_lines(ended.err);
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_EQ(said.find("internal error"), std::string::npos) << said;
      if (!c.says.empty()) {
        EXPECT_EQ(said, c.says);
        EXPECT_EQ(first, 2);
        EXPECT_FALSE(fs::exists(work / "out"));
      }
    }
  }
}

// A permuted fit fails its CA check in a run that process 1 fits (chunks
// of 32 runs of the two quadrats): run 55 with a permutation per quadrat
// and seed -9, run 52 with one per run and seed -10. Rank 0 shows the
// error line of the one-process run, once, and every process ends with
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
    ASSERT_NE(one.err.find("maxtrait: permutation run " + std::to_string(c.runs_kept + 1) +
                           ": every species present at quadrat "),
              std::string::npos)
        << one.err;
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
    // The program itself, not its launcher (whatever the folders' names).
    const std::string program = std::string(MAXTRAIT_EXE) + '\0';
    if (command.rfind(program, 0) != 0 || command.find(marker) == std::string::npos) continue;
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

// A launched test keeps the checkpoint of its folder as one process does:
// process 0 keeps it at SIGTERM, whatever the other processes' checkpoint
// options (theirs is process 0's to keep), and the resume ends with the
// outputs of one process and without it.
TEST_F(Launched, KeepsTheFoldersCheckpointAtSigtermAndResumes) {
  copy_case("permutation-25", {"traits.txt", "abund.txt"});
  const std::vector<std::string> line =
      with(short_test({"--checkpoint-every", "0.05"}), "--runs", "20000");
  ASSERT_EQ(run_program(work.path(), line).status, 0);
  fs::rename(work / "out", work / "one");
  const fs::path file = work / "out/.maxtrait-checkpoint";
  std::vector<std::string> launch = launcher_flags(1);
  launch.insert(launch.end(), line.begin(), line.end());
  launch.insert(launch.end(), {":", "-n", "1", MAXTRAIT_EXE});
  const std::vector<std::string> none = with(short_test({"--no-checkpoint"}), "--runs", "20000");
  launch.insert(launch.end(), none.begin(), none.end());
  auto [launcher, err] = start_program(work.path(), launch, {}, MAXTRAIT_MPIEXEC);
  ASSERT_GT(launcher, 0);
  ASSERT_TRUE(wait_for_runs(launcher, file, 20));
  const Ended stopped = end_program(launcher, err, SIGTERM);
  EXPECT_NE(stopped.err.find("maxtrait: the test stands at run "), std::string::npos)
      << stopped.err;
  const std::int32_t kept = runs_kept(file);
  ASSERT_GE(kept, 20);
  ASSERT_LT(kept, 20000);
  std::vector<std::string> resumed = line;
  resumed.emplace_back("--resume");
  const Ran again = run_launched(work.path(), 2, resumed);
  ASSERT_EQ(again.status, 0) << again.err;
  expect_same_outputs(work / "one", work / "out");
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
