// Kills the built program with SIGKILL at many moments of a run and checks
// what it leaves: every output file holds complete lines only, each file a
// prefix of what an uninterrupted run writes, and the input files are as they
// were. The moments are fractions, drawn from a fixed seed, of the time an
// uninterrupted run takes on this machine.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/folder_files.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

/// The contents of every file in `dir`, by name.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename()] = slurp(entry.path());
  }
  return files;
}

/// A data set of S states with 3 traits in Q quadrats whose abundances
/// follow the first two traits, from a fixed seed.
std::map<std::string, std::string> data_set(int S, int Q) {
  std::mt19937 gen(20261222);
  const auto uniform = [&gen] { return static_cast<double>(gen()) / 4294967296.0; };
  std::vector<double> trait(static_cast<std::size_t>(S) * 3);
  std::string traits;
  char line[128];
  for (int j = 0; j < S; ++j) {
    for (int t = 0; t < 3; ++t) trait[j * 3 + t] = 0.1 + std::floor(uniform() * 990) / 100.0;
    std::snprintf(line, sizeof line, "%.2f %.2f %.2f\n", trait[j * 3], trait[j * 3 + 1],
                  trait[j * 3 + 2]);
    traits += line;
  }
  std::string abundance;
  std::vector<double> weight(static_cast<std::size_t>(S));
  for (int q = 1; q <= Q; ++q) {
    double total = 0.0;
    for (int j = 0; j < S; ++j) {
      weight[j] = std::exp(0.3 * trait[j * 3] - 0.2 * trait[j * 3 + 1]) * (0.8 + 0.4 * uniform());
      total += weight[j];
    }
    for (int j = 0; j < S; ++j) {
      std::snprintf(line, sizeof line, "%d %d %.6f %.6f\n", q, j + 1, weight[j] / total, 1.0 / S);
      abundance += line;
    }
  }
  return {{"traits.txt", traits}, {"abund.txt", abundance}};
}

/// One kind of run: its input files and console answers.
struct Workload {
  std::map<std::string, std::string> inputs;
  std::string answers;
};

class CrashSafety : public testing::Test {
 protected:
  /// A fresh run folder holding the inputs, and the answers beside it.
  fs::path prepare(const Workload& work, const std::string& name) const {
    const fs::path dir = root_ / name;
    fs::create_directories(dir);
    for (const auto& [file, bytes] : work.inputs) {
      std::ofstream(dir / file, std::ios::binary) << bytes;
    }
    std::ofstream(root_ / (name + ".answers"), std::ios::binary) << work.answers;
    return dir;
  }

  /// Starts the program in `dir`, typing the answers prepared for it.
  static pid_t start(const fs::path& dir) {
    const fs::path answers = dir.string() + ".answers";
    const pid_t child = fork();
    if (child == 0) {
      const int in = open(answers.c_str(), O_RDONLY);
      const int out = open("/dev/null", O_WRONLY);
      if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || chdir(dir.c_str()) != 0) {
        _exit(127);
      }
      execl(MAXTRAIT_EXE, "maxtrait", static_cast<char*>(nullptr));
      _exit(127);
    }
    return child;
  }

  /// Kills the run at `kills` moments; after each kill checks the folder
  /// against what the uninterrupted run left.
  void kill_repeatedly(const Workload& work, int kills) {
    // The shortest of three uninterrupted runs, so that one slow start
    // cannot push the kills past the end of the run; all three must agree.
    std::chrono::steady_clock::duration duration = std::chrono::hours(1);
    std::map<std::string, std::string> reference;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const fs::path reference_dir = prepare(work, "reference-" + std::to_string(attempt));
      const auto begin = std::chrono::steady_clock::now();
      int status = 0;
      waitpid(start(reference_dir), &status, 0);
      duration = std::min(duration, std::chrono::steady_clock::now() - begin);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "uninterrupted run failed";
      const std::map<std::string, std::string> files = files_in(reference_dir);
      if (attempt == 0) reference = files;
      ASSERT_TRUE(files == reference) << "uninterrupted runs differ";
    }

    std::mt19937 gen(1);
    int killed_running = 0;
    int partial_outputs = 0;
    for (int k = 0; k < kills; ++k) {
      // Within the first three quarters of the shortest run, so that a run
      // that goes faster than the references is still killed on its way.
      const double fraction = 0.75 * static_cast<double>(gen()) / 4294967296.0;
      const fs::path dir = prepare(work, "kill-" + std::to_string(k));
      const pid_t child = start(dir);
      std::this_thread::sleep_for(
          std::chrono::duration_cast<std::chrono::microseconds>(duration * fraction));
      kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
      if (WIFSIGNALED(status)) ++killed_running;

      SCOPED_TRACE("kill " + std::to_string(k) + " at " + std::to_string(fraction));
      for (const auto& [name, contents] : files_in(dir)) {
        SCOPED_TRACE(name);
        const auto input = work.inputs.find(name);
        if (input != work.inputs.end()) {
          EXPECT_EQ(contents, input->second) << "input changed";
          continue;
        }
        const auto full = reference.find(name);
        ASSERT_NE(full, reference.end()) << "a file the uninterrupted run does not leave";
        EXPECT_EQ(full->second.substr(0, contents.size()), contents) << "not a prefix";
        EXPECT_TRUE(contents.empty() || contents.ends_with("\r\n")) << "torn last line";
        if (!contents.empty() && contents.size() < full->second.size()) ++partial_outputs;
      }
      fs::remove_all(dir);
    }
    // Without these the kills missed the moments the test is about.
    EXPECT_GE(killed_running, kills / 4);
    EXPECT_GE(partial_outputs, 1);
  }

  const TempFolder root_{"kill"};
};

// Many quadrats of few states: the results file grows by a multiplier record
// per quadrat and trait during the fit, and the observed-predicted file by a
// line per state and quadrat at the end.
TEST_F(CrashSafety, FitOnlyRunWithObservedPredictedFile) {
  Workload work{data_set(10, 60),
                "no\nresults.txt\ntraits.txt\n3\n1\n2\n1\n1\nabund.txt\n60\n1e-4\n"
                "yes\nyes\nobspred.txt\n\n"};
  kill_repeatedly(work, 20);
}

TEST_F(CrashSafety, PermutationTestRun) {
  Workload work{data_set(12, 6),
                "no\nresults.txt\ntraits.txt\n3\n1\n3\n2\n1\n2\nabund.txt\n6\n1e-4\n"
                "no\n10\n\n\n\n"};
  kill_repeatedly(work, 20);
}

}  // namespace
