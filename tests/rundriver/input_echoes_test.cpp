// What the run driver shows and writes of the data files read: the echoes,
// the notices with their pauses and the results-file records.
#include "rundriver/input_echoes.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/abundance.h"
#include "input/trait_matrix.h"
#include "input/trait_sets.h"
#include "rundriver/console_dialogue.h"
#include "runtime/run_stop.h"
#include "support/memory_sink.h"
#include "support/run_stop_capture.h"
#include "support/scripted_console.h"
#include "textio/line_sources.h"

namespace {

using Columns = std::vector<std::int32_t>;

TEST(TraitMatrixEchoes, EchoesTheLastRawRowWithOverflowMarks) {
  textio::MemorySource file("1 2 3 4\n1000 -100 999.99 -0.004\n", textio::SourceKind::file);
  input::TraitMatrix matrix;
  input::read_trait_matrix(file, "traits.txt", 4, matrix);
  MemorySink console;
  rundriver::show_last_trait_row(console, matrix);
  EXPECT_EQ(console.lines, (std::vector<std::string>{"Last line read of traits matrix is:",
                                                     "****** ****** 999.99   0.00"}));
}

// Both sinks get the same two records, but only the console gets ten blank lines first, so spacing
// meant for the screen must not reach the results file. The count is right-aligned in five
// positions: 120 follows two blanks.
TEST(TraitMatrixEchoes, StateCountToResultsThenConsole) {
  MemorySink results;
  MemorySink console;
  rundriver::echo_state_count(results, console, 120);
  const std::vector<std::string> record = {"Total number of states (species pool) =  120", ""};
  EXPECT_EQ(results.lines, record);
  EXPECT_EQ(console.lines, join({blank_lines(10), record}));
}

// The name field is always 80 characters: the ten of traits.txt are padded with 70 blanks, and a
// name of 85 loses its last five.
TEST(TraitMatrixEchoes, TraitSourceRecordWithEightyCharacterName) {
  MemorySink results;
  rundriver::write_trait_source(results, "traits.txt");
  rundriver::write_trait_source(results, std::string(85, 'n'));
  EXPECT_EQ(results.lines,
            (std::vector<std::string>{"Traits read from: traits.txt" + std::string(70, ' '),
                                      "Traits read from: " + std::string(80, 'n')}));
}

TEST(ResultsFile, FirstRecordsMatchTheWorkedExample) {
  // traits.txt, S = 20, no conditioning set, significance set 3 then 5.
  input::TraitSets sets;
  // Only the significance set is filled. n_cond keeps its initial value, and the expected records
  // rely on that meaning no conditioning traits: their number line is empty, yet still written.
  sets.n_sig = 2;
  sets.sig_traits[0] = 3;
  sets.sig_traits[1] = 5;
  MemorySink results;
  rundriver::write_trait_source(results, "traits.txt");
  rundriver::write_state_count(results, 20);
  rundriver::write_trait_set_records(results, sets);
  EXPECT_EQ(results.lines, (std::vector<std::string>{
                               "Traits read from: traits.txt" + std::string(70, ' '),
                               "Total number of states (species pool) =   20",
                               "",
                               " Trait set for which a significance test is not requested",
                               "but which are in the model as constraints",
                               "",
                               "",
                               "  ",
                               "",
                               "Trait set for which a significance test is requested:",
                               "",
                               " 3  5",
                               "  ",
                               "",
                               "",
                           }));
}

TEST(ResultsFile, TraitSetRecordsListColumnNumbersInTwoPositions) {
  struct Case {
    const char* name;
    Columns cond;
    Columns sig;
    std::string cond_line;
    std::string sig_line;
  };
  // Each number takes two positions with one blank between, so 4 after 10 gives two blanks. Thirty
  // numbers make a line of 30 x 2 + 29 = 89 characters, which must not be wrapped. Columns(30, 30)
  // needs its parentheses: braces would make a list of two numbers.
  const Case cases[] = {
      {"both sets", {10, 4}, {7}, "10  4", " 7"},
      {"thirty numbers on one line",
       {},
       Columns(30, 30),
       "",
       "30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input::TraitSets sets;
    sets.n_cond = static_cast<std::int32_t>(c.cond.size());
    // std::copy checks no bounds, so a case may list no more numbers than the array holds.
    std::copy(c.cond.begin(), c.cond.end(), sets.cond_traits.begin());
    sets.n_sig = static_cast<std::int32_t>(c.sig.size());
    std::copy(c.sig.begin(), c.sig.end(), sets.sig_traits.begin());
    MemorySink results;
    rundriver::write_trait_set_records(results, sets);
    // The record count does not depend on the set sizes, which keeps the number lines at indexes 3
    // and 8. The assertion stops the test before a shorter list is indexed past its end.
    ASSERT_EQ(results.lines.size(), 12u);
    EXPECT_EQ(results.lines[3], c.cond_line);
    EXPECT_EQ(results.lines[8], c.sig_line);
  }
}

class AbundanceEcho : public ::testing::Test {
 protected:
  // Reads the text as an abundance file for one state and Q quadrats, filling the fixture's table
  // and registry. A second call within a test gets both as the first left them.
  input::AbundanceRead read(const std::string& text, std::int32_t Q) {
    textio::MemorySource file(text, textio::SourceKind::file);
    return input::read_abundance(file, "abund.txt", 1, Q, *table, *registry);
  }

  // GoogleTest builds a new fixture object for each test, so no table or registry passes from one
  // test to another.
  std::unique_ptr<input::AbundanceTable> table = std::make_unique<input::AbundanceTable>();
  std::unique_ptr<input::QuadratRegistry> registry = std::make_unique<input::QuadratRegistry>();
};

// Quadrat numbers 7 and 100 count as two quadrats, matching Q, so no notice or pause comes and the
// console needs no typed input. Values are six wide with three decimals: 100.000 needs seven
// characters and turns into stars.
TEST_F(AbundanceEcho, ShowsTheCountAndTheLastLine) {
  ScriptedConsole screen;
  const input::AbundanceRead result = read("7 1 1 1\n100 2 0.25 0.125\n", 2);
  rundriver::ConsoleDialogue dialogue(screen.console);
  rundriver::echo_abundance(screen.console, dialogue, result, *table, 2);
  EXPECT_EQ(screen.lines(),
            join({{"Total number of quadrats read is            2"},
                  blank_lines(5),
                  {"Last line of abundance file:", "******  2.000  0.250  0.125"}}));
}

TEST_F(AbundanceEcho, SettlesQuadratCountWithNotice) {
  struct Case {
    const char* name;
    std::string text;
    std::int32_t Q;
    std::int32_t lines;
  };
  // With Q too large, up to 2 x 1 x 5 = 10 lines could be read, but the file ends after two. Both
  // cases therefore settle on two quadrats and the same last line.
  const Case cases[] = {
      // Reading stops after 2 x S x Q = 2 lines, so quadrat 3 is never seen.
      {"Q too small", "1 1 1 1\n2 1 0.5 0.5\n3 1 1 1\n", 1, 2},
      {"Q too large", "1 1 1 1\n2 1 0.5 0.5\n", 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole screen("\n");
    const input::AbundanceRead result = read(c.text, c.Q);
    EXPECT_EQ(result.lines, c.lines);
    EXPECT_EQ(result.quadrats, 2);
    rundriver::ConsoleDialogue dialogue(screen.console);
    rundriver::echo_abundance(screen.console, dialogue, result, *table, c.Q);
    // The pause prompt ends without a line break and the typed ENTER is not part of the output, so
    // the quadrat count continues on the prompt's line.
    EXPECT_EQ(screen.lines(),
              join({{"Number of unique quadrats in file is not equal",
                     "to the number input. Analysis will be based on", "    2 quadrats only.",
                     "ENTER to continue.Total number of quadrats read is            2"},
                    blank_lines(5),
                    {"Last line of abundance file:", " 2.000  1.000  0.500  0.500"}}));
    EXPECT_FALSE(screen.in.next_line());  // the pause took the ENTER
  }
}

TEST(QuadratLimit, PausesThenEndsTheRunWithoutAnErrorLine) {
  ScriptedConsole screen("\n");
  rundriver::ConsoleDialogue dialogue(screen.console);
  // stop_of runs the call and hands back the RunStop that ended it, so the test can look at its
  // status and error line.
  const runtime::RunStop stop = stop_of([&] { rundriver::stop_at_quadrat_limit(dialogue); });
  EXPECT_EQ(stop.error_line(), "");
  EXPECT_EQ(stop.status(), runtime::kExitFailed);
  // The whole output is compared, which also shows that no line break follows the message. Since
  // the message is already on screen, the stop carries an empty error line and only the failed
  // status.
  EXPECT_EQ(screen.out.str(), "ERROR: maximum number of quadrats is 10000");
  EXPECT_FALSE(screen.in.next_line());  // the pause took the ENTER
}

}  // namespace
