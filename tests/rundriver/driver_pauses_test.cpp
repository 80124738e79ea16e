// Pauses that the numeric routines and the readers hand back, shown by the
// run driver at the point of the transcript where the run reaches them.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "rundriver/console_dialogue.h"
#include "rundriver/run.h"
#include "support/folder_files.h"
#include "support/scripted_console.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

/// The files of an end-to-end case run in this process with other typed
/// answers; every file name leads into a scratch folder.
struct AnsweredRun {
  AnsweredRun(const std::string& case_name, const std::string& typed)
      : work("pauses-" + case_name) {
    const fs::path source = fs::path(std::getenv("MAXTRAIT_TEST_DATA")) / "e2e" / case_name;
    for (const char* name : {"traits.txt", "abund.txt"}) fs::copy(source / name, work / name);
    ScriptedConsole typing(typed);
    rundriver::ConsoleDialogue dialogue(typing.console);
    rundriver::RunSettings settings;
    settings.map_path = [this](const std::string& name) { return (work / name).string(); };
    status = rundriver::run(typing.console, dialogue, settings);
    screen = typing.out.str();
  }

  TempFolder work;
  int status = -1;
  std::string screen;
};

// 50000 permutation runs: one of the binomial tails behind the confidence
// limits takes more terms of the continued fraction than it has, and its
// pause comes just before the limits are shown. The observed fit of this
// case then fails, which ends the run before any permutation run.
TEST(DriverPauses, ConfidenceLimitPauseComesBeforeTheLimits) {
  const AnsweredRun run("ca-error-observed",
                        "no\nresults.txt\ntraits.txt\n1\n1\n1\n0\nabund.txt\n2\n1e-6\nno\n50000\n"
                        "\n\n");
  EXPECT_EQ(run.status, 1);
  const std::string limits =
      " \r\nGive number of permutation runs\r\n"
      "A or B too big, or ITMAX too small"
      "Based on this number of permutation runs\r\n"
      "your lower and upper 95% confidence intervals\r\n"
      "for the traditional 0.05 significance level are\r\n"
      "Lower: 0.0481\r\n"
      "Upper: 0.0519\r\n"
      "ENTER to continue \r\n";
  EXPECT_NE(run.screen.find(limits), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find("ITMAX"), run.screen.rfind("ITMAX"));
}

}  // namespace
