// Drives the built program with typed answers in a fresh directory and
// compares the console transcript, the exit status and every file with the
// expected ones. A case is a folder of tests/data/e2e: answers.txt is the
// console input, the other files are copied in as they are, and expected/
// holds console.txt, status and each file the run must leave (inputs
// included, which must be unchanged); no other file may appear. Its
// values.txt, the bits of the values behind the printed digits, is checked
// in process by the thread-count tests. A file
// "readonly" lists files to be made write-protected before the run.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/folder_files.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

/// Runs the program in `dir` with `answers` as standard input; returns the
/// exit status and leaves the console output in `console`.
int run_program(const fs::path& dir, const fs::path& answers, const fs::path& console) {
  pid_t child = fork();
  if (child == 0) {
    int in = open(answers.c_str(), O_RDONLY);
    int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    execl(MAXTRAIT_EXE, "maxtrait", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class EndToEnd : public testing::TestWithParam<std::string> {};

TEST_P(EndToEnd, MatchesExpectedFiles) {
  const fs::path source = fs::path(MAXTRAIT_CASES) / GetParam();
  const fs::path expected = source / "expected";
  const TempFolder work("e2e-" + GetParam());
  fs::create_directories(work / "run");
  for (const auto& entry : fs::directory_iterator(source)) {
    const std::string name = entry.path().filename();
    if (name == "expected" || name == "answers.txt" || name == "readonly") continue;
    fs::copy(entry.path(), work / "run" / name);
  }
  std::ifstream protect(source / "readonly");
  for (std::string name; std::getline(protect, name);) {
    fs::permissions(work / "run" / name,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  const fs::path console = work / "console.txt";
  const int status = run_program(work / "run", source / "answers.txt", console);

  EXPECT_EQ(std::to_string(status) + "\n", slurp(expected / "status"));
  EXPECT_EQ(slurp(expected / "console.txt"), slurp(console)) << "console transcript";
  expect_files_match(expected, work / "run");
}

std::vector<std::string> all_cases() {
  std::vector<std::string> cases;
  for (const auto& entry : fs::directory_iterator(MAXTRAIT_CASES)) {
    if (entry.is_directory()) cases.push_back(entry.path().filename());
  }
  std::sort(cases.begin(), cases.end());
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<std::string>& param_info) {
                           std::string name = param_info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
