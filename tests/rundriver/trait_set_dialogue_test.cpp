// The dialogue that chooses the significance and conditioning sets among
// the scaled traits: its prompts, one column number per line, and the
// refusals of what the tables cannot take.
#include "rundriver/trait_set_dialogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_stop_capture.h"
#include "support/scripted_console.h"
#include "support/seven_traits.h"

namespace {

using Columns = std::vector<std::int32_t>;

// The set's table is compared only up to its count, so whatever lies in the entries past `n_sig`
// cannot affect a test.
Columns sig_of(const input::TraitSets& sets) {
  return Columns(sets.sig_traits.begin(), sets.sig_traits.begin() + sets.n_sig);
}
Columns cond_of(const input::TraitSets& sets) {
  return Columns(sets.cond_traits.begin(), sets.cond_traits.begin() + sets.n_cond);
}

// The prompts here and below are compared with the screen line by line and character for
// character, so a change of wording or spacing in the dialogue must be made here too.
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
// The last element is a line holding one space, which is not the same string as an empty line.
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

// The typed lines are taken in order: size 2, an empty line that is passed over, columns 3 and 5,
// then size 1 and column 2.
TEST(TraitSetDialogue, AsksBothSetsOneColumnNumberPerLine) {
  // "5 7" gives 5 only: each column number is a read of its own line.
  ScriptedConsole screen("2\n\n3\n5 7\n1\n2\n");
  const input::TraitSets sets = rundriver::ask_trait_sets(screen.console, seven_traits());
  EXPECT_EQ(sig_of(sets), (Columns{3, 5}));
  EXPECT_EQ(cond_of(sets), (Columns{2}));
  // The whole screen is compared, so this also shows that the column prompt comes once per set,
  // not once per number.
  EXPECT_EQ(screen.lines(), join({kSignificancePrompt, blank_lines(5), kSignificanceColumns,
                                  blank_lines(10), kConditioningPrompt, kConditioningColumns}));
}

TEST(TraitSetDialogue, NoConditioningSetSkipsItsColumnPrompt) {
  // A negative size and a lone comma both end as an empty set, although the significance-set size
  // refuses a comma.
  for (const char* size : {"0", "-2", ","}) {
    SCOPED_TRACE(size);
    ScriptedConsole screen(std::string("1\n4\n") + size + "\n");
    const input::TraitSets sets = rundriver::ask_trait_sets(screen.console, seven_traits());
    EXPECT_EQ(sig_of(sets), (Columns{4}));
    EXPECT_EQ(sets.n_cond, 0);
    EXPECT_EQ(screen.lines(), join({kSignificancePrompt, blank_lines(5), kSignificanceColumns,
                                    blank_lines(10), kConditioningPrompt}));
  }
}

// A refused reply is asked for again, so the script gives each bad reply just before the one that
// replaces it; accepting or refusing one reply differently would shift all later ones.
TEST(TraitSetDialogue, RefusesWhatTheTablesCannotTake) {
  const std::string sizes = "Please enter a whole number from 1 to 30.";
  const std::string columns =
      "Please enter the column number of a trait from 1 to 7 whose values are not all equal.";
  std::string typed = "0\n31\n,\n2\n";  // significance-set size
  typed += "0\n8\n6\n3\n7\n";           // its columns: 6 is constant
  // With 2 traits already chosen, 29 would make 31 and is refused, while 28 makes exactly 30.
  typed += "29\n28\n";                  // conditioning-set size: 28 more fill the 30
  // Column 1 is taken 28 times, so repeats within the conditioning set are accepted.
  for (int k = 0; k < 28; ++k) typed += "1\n";
  ScriptedConsole screen(typed);
  const input::TraitSets sets = rundriver::ask_trait_sets(screen.console, seven_traits());
  EXPECT_EQ(sig_of(sets), (Columns{3, 7}));
  // The parentheses matter: `Columns(28, 1)` is 28 ones, while braces would make the two elements
  // 28 and 1.
  EXPECT_EQ(cond_of(sets), Columns(28, 1));

  // No prompt line starts with "Please", so this filter keeps just the refusals, in the order they
  // were shown.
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

// Unlike a number out of range, letters are not asked for again: the read throws a `RunStop`,
// whose error line is checked.
TEST(TraitSetDialogue, ReplyThatIsNotANumberEndsTheRun) {
  ScriptedConsole screen("abc\n");
  const runtime::RunStop stop =
      stop_of([&] { rundriver::ask_trait_sets(screen.console, seven_traits()); });
  EXPECT_EQ(stop.error_line(), "*ERR* IO-07 bad character in input field");
}

}  // namespace
