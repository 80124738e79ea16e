// A run whose answers come from elsewhere than a person at the console (as a
// batch front end's will): it goes from start to end without reading the
// console once, its pauses go to the answers, and its results are those of
// the dialogue, bit for bit.
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rundriver/answers.h"
#include "rundriver/run.h"
#include "support/folder_files.h"
#include "support/run_values.h"
#include "support/temp_folder.h"
#include "textio/console.h"

namespace fs = std::filesystem;

namespace {

/// A console input that nobody may read.
class NoTyping final : public textio::LineSource {
 public:
  std::optional<std::string> next_line() override {
    ADD_FAILURE() << "the run read the console";
    return std::nullopt;
  }
  long line_number() const override { return 0; }
};

/// The answers of the case e2e/permutation-25, given all at once; the
/// pauses are kept instead of waited for.
class GivenAnswers final : public rundriver::Answers {
 public:
  std::vector<std::string> pauses;

  void opening() override {}
  std::string results_file_name() override { return "results.txt"; }
  std::string trait_file_name() override { return "traits.txt"; }
  std::int32_t trait_count() override { return 3; }
  input::TraitSets trait_sets(const input::TraitMatrix&) override {
    input::TraitSets sets;
    sets.n_sig = 1;
    sets.sig_traits[0] = 3;
    sets.n_cond = 2;
    sets.cond_traits[0] = 1;
    sets.cond_traits[1] = 2;
    return sets;
  }
  std::string abundance_file_name() override { return "abund.txt"; }
  std::int32_t quadrat_count() override { return 4; }
  float tolerance() override { return 1e-6F; }
  bool fit_only() override { return false; }
  std::optional<std::string> observed_predicted_file_name(bool) override { return std::nullopt; }
  void options_done() override {}
  std::int32_t permutation_runs() override { return 25; }
  void pause(std::string_view message) override { pauses.emplace_back(message); }
  void notice(std::string_view text, std::string_view) override { pauses.emplace_back(text); }
};

TEST(GivenAnswers, RunToTheEndWithoutOneConsoleWait) {
  const fs::path source = fs::path(std::getenv("MAXTRAIT_TEST_DATA")) / "e2e/permutation-25";
  TempFolder work("given-answers");
  for (const char* name : {"traits.txt", "abund.txt"}) fs::copy(source / name, work / name);

  NoTyping typing;
  std::ostringstream screen;
  textio::Console console(typing, screen);
  GivenAnswers answers;
  ValueRecord values;
  rundriver::RunSettings settings;
  settings.execution.threads = 2;
  settings.observer = &values;
  settings.map_path = [&work](const std::string& name) { return (work / name).string(); };
  EXPECT_EQ(rundriver::run(console, answers, settings), 0);

  EXPECT_EQ(answers.pauses, (std::vector<std::string>{"ENTER to continue", "ENTER to continue",
                                                      "Press ENTER to continue"}));
  EXPECT_EQ(slurp(work / "results.txt"), slurp(source / "expected" / "results.txt"));
  EXPECT_EQ(values.text(), slurp(source / "expected" / "values.txt"));
  EXPECT_NE(screen.str().find(" Null probability =  0.280000\r\n"), std::string::npos);
}

}  // namespace
