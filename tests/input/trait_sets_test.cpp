#include "input/trait_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "input/trait_matrix.h"
#include "input/trait_set_dialogue.h"
#include "support/run_stop_capture.h"
#include "support/scripted_console.h"

namespace {

using Columns = std::vector<std::int32_t>;

// Seven scaled traits of three states; trait 6 is a constant column.
input::TraitMatrix seven_traits() {
  input::TraitMatrix matrix;
  matrix.S = 3;
  matrix.T = 7;
  for (std::int32_t i = 0; i < 3; ++i) {
    for (std::int32_t j = 0; j < 7; ++j) matrix.view()(i, j) = static_cast<float>(10 * (j + 1) + i);
  }
  for (std::int32_t i = 0; i < 3; ++i) matrix.view()(i, 5) = 1.0f / 0.0f;
  return matrix;
}

Columns sig_of(const input::TraitSets& sets) {
  return Columns(sets.sig_traits.begin(), sets.sig_traits.begin() + sets.n_sig);
}
Columns cond_of(const input::TraitSets& sets) {
  return Columns(sets.cond_traits.begin(), sets.cond_traits.begin() + sets.n_cond);
}

const std::vector<std::string> kSignificancePrompt = {
    "Now you must choose those traits that are in the model",
    "but for which you do not want a test of significance",
    "(i.e. the conditioning traits), and those traits in",
    "the model for which you do wat a test of significance.",
    "How many of these traits (at least one) do you want",
    "to test for significance?",
    "Choosing all traits for signficance and none for",
    "conditioning is a test of the full model.",
    "Choosing only 1 trait is a test of significance for",
    "only this trait, conditioned on the others.",
    ".......",
    "How many traits are in the set used for the SIGNIFICANCE",
    "test?",
};
const std::vector<std::string> kSignificanceColumns = {
    "Enter the column numbers of the trait, or traits,for",
    "which you want to perform a significance test.  Enter",
    "one number per line followed by ENTER",
    " ",
};
const std::vector<std::string> kConditioningPrompt = {
    "Now, how many traits are in the set used for CONDITIONING",
    "(i.e. traits in the model that are not tested)?",
    "Enter 0 if you want to test all traits, with none being",
    "conditioning traits.",
};
const std::vector<std::string> kConditioningColumns = {
    "Enter the column numbers of the trait, or traits,that are",
    "in the conditioning set.  Enter one number per line",
    "followed by ENTER",
    " ",
};

TEST(TraitSetDialogue, AsksBothSetsOneColumnNumberPerLine) {
  // "5 7" gives 5 only: each column number is a read of its own line.
  ScriptedConsole screen("2\n\n3\n5 7\n1\n2\n");
  const input::TraitSets sets = input::ask_trait_sets(screen.console, seven_traits());
  EXPECT_EQ(sig_of(sets), (Columns{3, 5}));
  EXPECT_EQ(cond_of(sets), (Columns{2}));
  EXPECT_EQ(screen.lines(), join({kSignificancePrompt, blank_lines(5), kSignificanceColumns,
                                  blank_lines(10), kConditioningPrompt, kConditioningColumns}));
}

TEST(TraitSetDialogue, NoConditioningSetSkipsItsColumnPrompt) {
  for (const char* size : {"0", "-2", ","}) {
    SCOPED_TRACE(size);
    ScriptedConsole screen(std::string("1\n4\n") + size + "\n");
    const input::TraitSets sets = input::ask_trait_sets(screen.console, seven_traits());
    EXPECT_EQ(sig_of(sets), (Columns{4}));
    EXPECT_EQ(sets.n_cond, 0);
    EXPECT_EQ(screen.lines(), join({kSignificancePrompt, blank_lines(5), kSignificanceColumns,
                                    blank_lines(10), kConditioningPrompt}));
  }
}

TEST(TraitSetDialogue, RefusesWhatTheTablesCannotTake) {
  const std::string sizes = "Please enter a whole number from 1 to 30.";
  const std::string columns =
      "Please enter the column number of a trait from 1 to 7 whose values are not all equal.";
  std::string typed = "0\n31\n,\n2\n";  // significance-set size
  typed += "0\n8\n6\n3\n7\n";           // its columns: 6 is constant
  typed += "29\n28\n";                  // conditioning-set size: 28 more fill the 30
  for (int k = 0; k < 28; ++k) typed += "1\n";
  ScriptedConsole screen(typed);
  const input::TraitSets sets = input::ask_trait_sets(screen.console, seven_traits());
  EXPECT_EQ(sig_of(sets), (Columns{3, 7}));
  EXPECT_EQ(cond_of(sets), Columns(28, 1));

  std::vector<std::string> refusals;
  for (const std::string& line : screen.lines()) {
    if (line.starts_with("Please")) refusals.push_back(line);
  }
  EXPECT_EQ(
      refusals,
      (std::vector<std::string>{
          sizes, sizes, sizes, columns, columns, columns,
          "Please enter a whole number from 0 to 28, as the two sets together hold at most 30 "
          "traits."}));
}

TEST(TraitSetDialogue, ReplyThatIsNotANumberEndsTheRun) {
  ScriptedConsole screen("abc\n");
  const runtime::RunStop stop =
      stop_of([&] { input::ask_trait_sets(screen.console, seven_traits()); });
  EXPECT_EQ(stop.error_line(), "*ERR* IO-07 bad character in input field");
}

TEST(TraitSets, UsableTraitsAreTheFiniteColumns) {
  input::TraitMatrix matrix = seven_traits();
  matrix.view()(2, 1) = 0.0f / 0.0f;
  EXPECT_EQ(input::usable_traits(matrix).to_ulong(), 0b1011101ul);
}

TEST(TraitSets, CopiesChosenColumnsAndOrdersConditioningFirst) {
  const input::TraitMatrix matrix = seven_traits();
  input::TraitSets sets;
  sets.n_sig = 2;
  sets.sig_traits[0] = 2;
  sets.sig_traits[1] = 2;
  sets.n_cond = 2;
  sets.cond_traits[0] = 7;
  sets.cond_traits[1] = 1;
  auto tables = std::make_unique<input::SetTables>();
  input::fill_set_tables(matrix, sets, *tables);
  for (std::int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tables->sig_view(3, sets)(i, 0), 20.0f + static_cast<float>(i));
    EXPECT_EQ(tables->sig_view(3, sets)(i, 1), 20.0f + static_cast<float>(i));
    EXPECT_EQ(tables->cond_view(3, sets)(i, 0), 70.0f + static_cast<float>(i));
    EXPECT_EQ(tables->cond_view(3, sets)(i, 1), 10.0f + static_cast<float>(i));
  }
  const input::ModelColumns model = input::model_columns(sets);
  EXPECT_EQ(Columns(model.traits.begin(), model.traits.begin() + model.count),
            (Columns{7, 1, 2, 2}));

  sets.n_cond = 0;
  tables->cond.fill(-7.0f);
  input::fill_set_tables(matrix, sets, *tables);
  EXPECT_EQ(tables->cond[0], -7.0f);
  EXPECT_EQ(input::model_columns(sets).count, 2);
}

}  // namespace
