/*
 * Reads abundance files from text held in memory and checks the rows, the counts and the error
 * lines that come out. A read fills the table and the registry of distinct quadrat numbers and
 * returns counts, which check_abundance_lines then compares with the number of states S. Unusable
 * data ends the run during the read, a line count that does not fit S ends it only in the check,
 * and one quadrat too many merely sets a flag in the result.
 */
#include "input/abundance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/run_stop_capture.h"
#include "textio/line_sources.h"

namespace {

class AbundanceFile : public ::testing::Test {
 protected:
  // The name goes in with blanks around it, and the expected error lines show it without them.
  // Tests that loop over cases read into the same table and registry again, so a read has to start
  // its counts afresh: the second accepted case expects 2 quadrats, not 4.
  input::AbundanceRead read(const std::string& text, std::int32_t S, std::int32_t Q) {
    textio::MemorySource file(text, textio::SourceKind::file);
    return input::read_abundance(file, " abund.txt ", S, Q, *table, *registry);
  }

  // n lines of one state each, quadrat numbers 1 to `distinct` over and over.
  static std::string lines_cycling(int n, int distinct) {
    std::string text;
    // With n = 5 and distinct = 2 the quadrat numbers run 1, 2, 1, 2, 1.
    for (int k = 0; k < n; ++k) text += std::to_string(k % distinct + 1) + " 1 1 1\n";
    return text;
  }

  std::unique_ptr<input::AbundanceTable> table = std::make_unique<input::AbundanceTable>();
  std::unique_ptr<input::QuadratRegistry> registry = std::make_unique<input::QuadratRegistry>();
};

TEST_F(AbundanceFile, ReadsLinesInFileOrder) {
  // Four records come from six lines of text: the blank line makes none, and 2*0.5 supplies both
  // the abundance and the prior of the last one.
  const input::AbundanceRead result = read(
      "1 1 0.25 0.1\n"
      "1 2\n0.75 0.9 99\n"  // over two lines; the 99 is dropped
      "\n"
      "2,1,0.5,0.5\n"
      "2 2 2*0.5\n",
      2, 2);
  EXPECT_EQ(result.lines, 4);
  EXPECT_EQ(result.quadrats, 2);
  EXPECT_EQ(result.last_quadrat, 2.0f);
  EXPECT_FALSE(result.quadrat_limit);
  const std::vector<float> states(table->state.begin(), table->state.begin() + 4);
  const std::vector<float> abundances(table->abundance.begin(), table->abundance.begin() + 4);
  // The priors must not pass through a float on the way: 0.1f widened to double differs from 0.1,
  // and the exact comparison below would fail.
  const std::vector<double> priors(table->prior.begin(), table->prior.begin() + 4);
  EXPECT_EQ(states, (std::vector<float>{1, 2, 1, 2}));
  EXPECT_EQ(abundances, (std::vector<float>{0.25f, 0.75f, 0.5f, 0.5f}));
  EXPECT_EQ(priors, (std::vector<double>{0.1, 0.9, 0.5, 0.5}));  // double precision
}

TEST_F(AbundanceFile, QuadratsAreDistinctSinglePrecisionValues) {
  // Both spellings of 0.1 round to the same float, so seven calls leave four entries, in the order
  // first met. The call returns true for a number already held as well as for a new one.
  for (float number : {3.0f, 3.5f, 3.0f, 1.0f, 3.5f, 0.1f, static_cast<float>(0.1)}) {
    EXPECT_TRUE(input::quadreg(number, *registry));
  }
  EXPECT_EQ(registry->count(), 4);
  EXPECT_EQ(registry->numbers(), (std::vector<float>{3.0f, 3.5f, 1.0f, 0.1f}));
}

// Equality as single-precision values: the two zeros are one quadrat, and a
// NaN, equal to nothing, is a new one each time.
TEST_F(AbundanceFile, QuadratsCompareAsFloatsDo) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float number : {0.0f, -0.0f, nan, 2.0f, nan, 0.0f, 2.0f}) {
    EXPECT_TRUE(input::quadreg(number, *registry));
  }
  ASSERT_EQ(registry->count(), 4);
  EXPECT_EQ(registry->numbers()[0], 0.0f);
  // NaN differs from itself, so comparing the whole vector with an expected one would fail even
  // when right; the entries are tested one by one.
  EXPECT_TRUE(std::isnan(registry->numbers()[1]));
  EXPECT_EQ(registry->numbers()[2], 2.0f);
  EXPECT_TRUE(std::isnan(registry->numbers()[3]));
}

TEST_F(AbundanceFile, AcceptsLinesThatMakeWholeQuadrats) {
  struct Case {
    const char* name;
    std::string text;
    std::int32_t S;
    std::int32_t Q;
  };
  // The check works with the quadrats found, not with Q: in the last case 4 lines are 2 states
  // times 2 quadrats, although Q is 5.
  const Case cases[] = {
      {"as entered", "7 1 1 1\n100 1 0.25 0.125\n", 1, 2},
      // Reading stops after 2 x S x Q = 2 lines, so quadrat 3 is never seen.
      {"Q entered too small", "1 1 1 1\n2 1 0.5 0.5\n3 1 1 1\n", 1, 1},
      {"Q entered too large", "1 1 .5 .5\n1 2 .5 .5\n2 1 1 0\n2 2 0 1\n", 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const input::AbundanceRead result = read(c.text, c.S, c.Q);
    EXPECT_EQ(result.quadrats, 2);
    // Nothing is compared here: the case passes when the call returns instead of ending the run.
    input::check_abundance_lines(result, c.S, " abund.txt ");
  }
}

TEST_F(AbundanceFile, StopsWhenLinesDoNotMakeWholeQuadrats) {
  struct Case {
    const char* name;
    std::string text;
    std::int32_t S;
    std::int32_t Q;
    std::string error_line;
  };
  // Needed lines are S times the distinct quadrats. For the numbers 1, 2, 1 the third line adds no
  // quadrat, so 3 lines face a need of 1 x 2 = 2. Q leaves room for all the lines, 2 x 1 x 3 = 6
  // in this case, so none is cut off before the check.
  const Case cases[] = {
      {"quadrat numbers 1, 2, 1", "1 1 1 1\n2 1 1 1\n1 1 1 1\n", 1, 3,
       "*ERR* MT-07 abundance file abund.txt has 3 lines where 1 state in 2 quadrats need 2"},
      {"files disagree on S", "1 1 .5 .5\n1 2 .5 .5\n2 1 .5 .5\n2 2 .5 .5\n", 3, 2,
       "*ERR* MT-07 abundance file abund.txt has 4 lines where 3 states in 2 quadrats need 6"},
      {"a quadrat short of a line", "1 1 .5 .5\n1 2 .5 .5\n2 1 1 1\n", 2, 2,
       "*ERR* MT-07 abundance file abund.txt has 3 lines where 2 states in 2 quadrats need 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The read stays outside stop_of, because these files are readable and only the check may end
    // the run.
    const input::AbundanceRead result = read(c.text, c.S, c.Q);
    const runtime::RunStop stop =
        stop_of([&] { input::check_abundance_lines(result, c.S, " abund.txt "); });
    EXPECT_EQ(stop.error_line(), c.error_line);
    EXPECT_EQ(stop.status(), runtime::kExitFailed);
  }
}

TEST_F(AbundanceFile, StopsOnDataItCannotUse) {
  struct Case {
    const char* name;
    std::string text;
    std::string error_line;
  };
  // A record cut short is reported at the line holding its last values, not at the blank line
  // after it. The 10001-line text uses just two quadrat numbers, so that the line limit is met and
  // not the quadrat limit.
  const Case cases[] = {
      {"last line cut short", "1 1 .5 .5\n2 1 .5\n\n",
       "*ERR* MT-02 abundance file abund.txt ends with 3 of the 4 values of a line (line 2)"},
      {"null value", "1 1 .5 .5\n2,1,,.5\n",
       "*ERR* MT-04 abundance file abund.txt has a missing value (line 2)"},
      {"slash ends the values early", "1 1 .5 /\n2 1 .5 .5\n",
       "*ERR* MT-04 abundance file abund.txt has a missing value (line 1)"},
      {"a 10001st line", lines_cycling(10001, 2),
       "*ERR* MT-05 abundance file abund.txt has more than 10000 lines (line 10001)"},
      {"no line", "\n\n", "*ERR* MT-06 abundance file abund.txt has no lines"},
      {"not a number", "1 1 .5 x\n", "*ERR* IO-07 bad character in input field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const runtime::RunStop stop = stop_of([&] { read(c.text, 1, 10000); });
    EXPECT_EQ(stop.error_line(), c.error_line);
    EXPECT_EQ(stop.status(), runtime::kExitFailed);
  }
}

TEST_F(AbundanceFile, A10001stQuadratEndsTheReadingAtItsLine) {
  // That line would be the 10001st too: the quadrat limit is met first.
  const input::AbundanceRead result = read(lines_cycling(10001, 10001), 1, 10000);
  EXPECT_TRUE(result.quadrat_limit);
  EXPECT_EQ(result.lines, 10000);
  EXPECT_EQ(result.quadrats, 10000);
  EXPECT_EQ(result.last_quadrat, 10000.0f);
  EXPECT_EQ(registry->numbers()[9999], 10000.0f);
}

TEST_F(AbundanceFile, FullRegistryStillTakesItsOwnQuadrats) {
  // Floats hold whole numbers up to 2^24 exactly, so these are 10000 different values and fill the
  // registry.
  for (int k = 1; k <= 10000; ++k) ASSERT_TRUE(input::quadreg(static_cast<float>(k), *registry));
  EXPECT_TRUE(input::quadreg(1.0f, *registry));
  EXPECT_TRUE(input::quadreg(10000.0f, *registry));
  EXPECT_EQ(registry->count(), 10000);
  // A known number must be looked for before the room is checked, or the two calls above would
  // fail too. A new one is refused, with the count and the last entry left as they were.
  EXPECT_FALSE(input::quadreg(0.5f, *registry));
  EXPECT_EQ(registry->count(), 10000);
  EXPECT_EQ(registry->numbers()[9999], 10000.0f);
}

}  // namespace
