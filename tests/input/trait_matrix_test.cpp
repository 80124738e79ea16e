/*
 * Checks the reader of trait tables and the scaling of their columns. Text held in memory goes
 * through read_text into a matrix, and rows_of turns that matrix into nested vectors so that a
 * whole table is compared at once. Input that cannot be used must end in a stop, which is compared
 * by its full error line and its exit status. The scaling test fills its matrix by hand and
 * compares floats exactly, since the precision of the sums is part of what it checks.
 */
#include "input/trait_matrix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_stop_capture.h"
#include "textio/line_sources.h"

namespace {

using Rows = std::vector<std::vector<float>>;

// T is how many values make up one state; the number of states is found by the reader and comes
// back in matrix.S.
input::TraitMatrix read_text(const std::string& text, std::int32_t T,
                             std::string_view name = "traits.txt") {
  textio::MemorySource file(text, textio::SourceKind::file);
  input::TraitMatrix matrix;
  input::read_trait_matrix(file, name, T, matrix);
  return matrix;
}

// Copies just the S by T part in use, so comparing the result with expected rows also checks the
// number of states.
Rows rows_of(const input::TraitMatrix& matrix) {
  Rows rows(matrix.S, std::vector<float>(matrix.T));
  for (std::int32_t i = 0; i < matrix.S; ++i) {
    for (std::int32_t j = 0; j < matrix.T; ++j) rows[i][j] = matrix.view()(i, j);
  }
  return rows;
}

// Row i begins with i and stands on line i + 1, so a test can tell rows apart by their first value
// and knows the line of each.
std::string repeated_rows(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += std::to_string(i) + " 2 3\n";
  return text;
}

TEST(TraitMatrixFile, ReadsOneStatePerFreeFormRead) {
  struct Case {
    const char* name;
    std::string text;
    Rows rows;
  };
  const Rows plain = {{1, 2, 3}, {4, 5, 6}};
  // Each state starts on a fresh line: after "1 2 3 9 9" the two 9s are dropped and the next state
  // begins with 4, while "1 2" takes its third value from the line below. "2*0.5 1" expands to
  // 0.5, 0.5, 1. The Ctrl-Z literals are split in two because a hex escape would otherwise take in
  // the digit that follows it.
  const Case cases[] = {
      {"one state per line", "1 2 3\n4 5 6\n", plain},
      {"blank lines make no state", "\n1 2 3\n\n \t \n4 5 6\n\n", plain},
      {"state spread over two lines", "1 2\n3\n4 5 6\n", plain},
      {"extra numbers are dropped, not carried", "1 2 3 9 9\n4 5 6 7\n", plain},
      {"repeat count", "2*0.5 1\n4,5,6\n", {{0.5f, 0.5f, 1}, {4, 5, 6}}},
      {"CR LF ends and tabs", "1\t2\t3\r\n4 5 6\r\n", plain},
      {"last line without line end", "1 2 3\n4 5 6", plain},
      {"Ctrl-Z ends the data",
       "1 2 3\n4 5 6\n\x1a"
       "7 8 9\n",
       plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const input::TraitMatrix matrix = read_text(c.text, 3);
    EXPECT_EQ(matrix.T, 3);
    EXPECT_EQ(rows_of(matrix), c.rows);
  }
}

TEST(TraitMatrixFile, ReadsUpToTheTableCapacity) {
  // The trailing blank lines must not count as a 1001st state, which would stop the run.
  const input::TraitMatrix matrix = read_text(repeated_rows(1000) + "\n\n", 3);
  EXPECT_EQ(matrix.S, 1000);
  EXPECT_EQ(matrix.view()(999, 0), 999.0f);
}

TEST(TraitMatrixFile, StopsOnDataItCannotUse) {
  struct Case {
    const char* name;
    std::string text;
    std::string error_line;
  };
  const Case cases[] = {
      {"a 1001st state", repeated_rows(1001),
       "*ERR* MT-01 trait matrix file traits.txt has more than 1000 states (line 1001)"},
      {"a 1001st state after blank lines names its own line", repeated_rows(1000) + "\n\n7 8 9\n",
       "*ERR* MT-01 trait matrix file traits.txt has more than 1000 states (line 1003)"},
      {"a cut-short 1001st state", repeated_rows(1000) + "7 8\n",
       "*ERR* MT-02 trait matrix file traits.txt ends with 2 of the 3 values of a state (line "
       "1001)"},
      {"last state cut short", "1 2 3\n4 5 6\n7 8\n",
       "*ERR* MT-02 trait matrix file traits.txt ends with 2 of the 3 values of a state (line 3)"},
      {"last state cut short, blank lines after it", "1 2 3\n4 5 6\n7\n\n\n",
       "*ERR* MT-02 trait matrix file traits.txt ends with 1 of the 3 values of a state (line 3)"},
      {"Ctrl-Z inside a state",
       "1 2 3\n4 5 6\n7 8\x1a"
       "9\n",
       "*ERR* MT-02 trait matrix file traits.txt ends with 2 of the 3 values of a state (line 3)"},
      {"null value", "1 2 3\n1,,3\n4 5 6\n",
       "*ERR* MT-04 trait matrix file traits.txt has a missing value (line 2)"},
      {"repeat count without a value", "1 2 3\n3*\n4 5 6\n",
       "*ERR* MT-04 trait matrix file traits.txt has a missing value (line 2)"},
      {"slash ends the values early", "1 2 3\n4 5 /\n7 8 9\n",
       "*ERR* MT-04 trait matrix file traits.txt has a missing value (line 2)"},
      {"one state only", "1 2 3\n",
       "*ERR* MT-03 trait matrix file traits.txt has fewer than 2 states"},
      {"no state", "\n\n", "*ERR* MT-03 trait matrix file traits.txt has fewer than 2 states"},
      {"not a number", "1 2 3\n4 x 6\n", "*ERR* IO-07 bad character in input field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name is passed with blanks around it, yet the expected messages show it without them.
    const runtime::RunStop stop = stop_of([&] { read_text(c.text, 3, "  traits.txt  "); });
    EXPECT_EQ(stop.error_line(), c.error_line);
    EXPECT_EQ(stop.status(), runtime::kExitFailed);
  }
}

TEST(TraitScaling, ShiftsNonPositiveColumnsAndDividesByVariance) {
  struct Case {
    const char* name;
    std::vector<float> column;
    std::vector<float> scaled;
    // The column's minimum when that is negative, otherwise 0; scaled is then (value - shift) /
    // divisor.
    float shift;  // as recorded
    float divisor;
  };
  // The variance divides by the count less one. For {-3, -1, 1} the shift of -3 gives {0, 2, 4},
  // with mean 2 and variance (4 + 0 + 4) / 2 = 4, hence {0, 0.5, 1}.
  const Case cases[] = {
      {"positive, variance 1: unchanged", {1, 2, 3}, {1, 2, 3}, 0, 1},
      {"shifted by its minimum -1", {-1, 0, 1}, {0, 1, 2}, -1, 1},
      {"divided by the variance, not its root", {2, 4, 6}, {0.5f, 1, 1.5f}, 0, 4},
      {"minimum 0 shifts nothing", {0, 2, 4}, {0, 0.5f, 1}, 0, 4},
      {"negative minimum, variance 4", {-3, -1, 1}, {0, 0.5f, 1}, -3, 4},
      // Either sum kept in double precision gives 0x1.a4d26ap-2 and
      // 0x1.a4d26ap-1: both are rounded to single precision after each term.
      {"single-precision running sums",
       {1, 0.1f, 0.2f},
       {0x1.070382p+2f, 0x1.a4d268p-2f, 0x1.a4d268p-1f},
       0,
       0x1.f258cp-3f},
  };
  const float beside[] = {0.1f, 0.2f, 0.3f};  // 10, 20, 30 over their variance 100
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input::TraitMatrix matrix;
    matrix.resize(3, 2);
    for (std::int32_t i = 0; i < 3; ++i) {
      // Column 0 is the same in each case and has its own variance, so a mix-up of the two
      // columns' shifts or divisors would show.
      matrix.view()(i, 0) = 10.0f * static_cast<float>(i + 1);
      matrix.view()(i, 1) = c.column[i];
    }
    input::scale_traits(matrix);
    for (std::int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(matrix.view()(i, 0), beside[i]) << "row " << i;
      EXPECT_EQ(matrix.view()(i, 1), c.scaled[i]) << "row " << i;
    }
    EXPECT_EQ(matrix.shifts, (std::vector<float>{0, c.shift}));
    EXPECT_EQ(matrix.divisors, (std::vector<float>{100, c.divisor}));
  }
}

}  // namespace
