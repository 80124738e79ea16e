/*
 * Checks how a separated text file is read into rows and how single cells become numbers or names,
 * including the exact error line when either fails. The layout tests write literal bytes to a file
 * in a temporary folder, read it back through TableFile, and compare the cells and the line number
 * of each row. The cell tests skip the row reading and hand text straight to double_cell,
 * single_cell or name_cell, with a made-up place that the message must repeat. Failures reach the
 * tests as a run stop, which stop_of catches so that its whole error line can be compared.
 */
#include "tables/csv_table.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/run_stop_capture.h"
#include "support/temp_folder.h"
#include "textio/free_read.h"

namespace tables {
namespace {

// A row as read: its line and its cells.
struct ReadRow {
  // Counted from 1, and the line on which the row starts: a quoted cell may carry the row over
  // further lines, and skipped blank lines count too.
  long line;
  std::vector<std::string> cells;
  friend bool operator==(const ReadRow&, const ReadRow&) = default;
};

// GoogleTest finds this by its name and the argument's namespace, and calls it when a comparison
// of rows fails. PrintToString escapes the line ends inside a cell, so a failed row stays readable
// on one line.
void PrintTo(const ReadRow& row, std::ostream* out) {
  *out << "line " << row.line << ":";
  for (const std::string& cell : row.cells) *out << " [" << ::testing::PrintToString(cell) << "]";
}

// GoogleTest builds a new fixture object for each test, so every test has a folder of its own and
// files of the same name in two tests cannot meet.
class TableFileTest : public ::testing::Test {
 protected:
  // A second call with the same name replaces the file, so a test that keeps two files at once
  // must name them.
  std::string write(const std::string& bytes, const std::string& name = "t.csv") {
    const std::string path = (folder_ / name).string();
    // Binary mode keeps CR and LF as given. The unnamed stream is destroyed at the end of this
    // statement, which flushes and closes the file before its path is handed out for reading.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Static, so that a lambda without a captured fixture can call it, as the /dev/zero check does.
  // The label "trait table" must stay the same as in named(), which builds the expected start of
  // the error lines.
  static std::vector<ReadRow> rows_of_file(const std::string& path, Separator separator) {
    TableFile file(path, "trait table", separator);
    std::vector<ReadRow> rows;
    // One Row serves every call of next, so its line and cells are copied out before the next call
    // refills it.
    Row row;
    while (file.next(row)) rows.push_back({row.line, row.cells});
    return rows;
  }
  std::vector<ReadRow> rows_of(const std::string& bytes, Separator separator) {
    return rows_of_file(write(bytes), separator);
  }
  // The error line of reading every row of a file holding `bytes`.
  std::string error_of(const std::string& bytes, Separator separator) {
    const std::string path = write(bytes);
    // The file is written before the guarded call, so only opening and reading it can supply the
    // stop. If the bytes are read without a stop, stop_of records a test failure.
    return stop_of([&] { rows_of_file(path, separator); }).error_line();
  }
  // The "trait table <path>" that starts every error line of `path`.
  std::string named(const std::string& name = "t.csv") const {
    return "trait table " + (folder_ / name).string();
  }
  TempFolder folder_{"tables"};
};

struct LayoutCase {
  const char* name;
  std::string bytes;
  Separator separator;
  std::vector<ReadRow> rows;
};

const Separator kComma = Separator::comma;
const Separator kTab = Separator::tab;

// These cases serve two tests: read as they stand, and read again behind a padding row. The second
// needs each case to be much shorter than a read block.
std::vector<LayoutCase> layout_cases() {
  using std::string;
  return {
      {"quoted separators, doubled quotes and line ends; lines counted after them",
       "a,\"b,c\",\"say \"\"hi\"\"\"\r\n\"two\nlines\",\"x\r\ny\",z\nlast,1\n",
       kComma,
       {{1, {"a", "b,c", "say \"hi\""}}, {2, {"two\nlines", "x\r\ny", "z"}}, {5, {"last", "1"}}}},
      {"a line end of three lines in one quoted cell, then a bare CR inside",
       "h\n\"1\n2\n3\n\",\"a\rb\"\nnext\n",
       kComma,
       {{1, {"h"}}, {2, {"1\n2\n3\n", "a\rb"}}, {7, {"next"}}}},
      {"byte-order mark, CR LF, no line end after the last row",
       string("\xEF\xBB\xBF") + "species,h\r\nQ robur,0.49\r\nlast,2",
       kComma,
       {{1, {"species", "h"}}, {2, {"Q robur", "0.49"}}, {3, {"last", "2"}}}},
      {"a byte-order mark only at the start: later it is text",
       string("a\n\xEF\xBB\xBF") + "b\n",
       kComma,
       {{1, {"a"}},
        {2,
         {"\xEF\xBB\xBF"
          "b"}}}},
      {"blank lines, blank-only lines and a bare CR line end are skipped, counted",
       "\n\na,b\r\n\r\n  \n\t\nc,d\re,f\n\n",
       kComma,
       {{3, {"a", "b"}}, {7, {"c", "d"}}, {8, {"e", "f"}}}},
      {"empty cells, a trailing separator, rows of different lengths",
       "a,b,c,d\n,,\nx,\n\"\"\ny\n",
       kComma,
       {{1, {"a", "b", "c", "d"}}, {2, {"", "", ""}}, {3, {"x", ""}}, {4, {""}}, {5, {"y"}}}},
      {"blanks kept in plain cells; around a quoted cell they go; a quote inside text is text",
       " a , \"b\" ,5\" tall,x\"y\"\n",
       kComma,
       {{1, {" a ", "b", "5\" tall", "x\"y\""}}}},
      {"a quoted cell at the end of the file without a line end",
       "a,\"b\"",
       kComma,
       {{1, {"a", "b"}}}},
      {"tabs separate a TSV; commas and semicolons are text there",
       "species\th;w\r\nQ, robur\t\"0.49\"\n\t\n",
       kTab,
       {{1, {"species", "h;w"}}, {2, {"Q, robur", "0.49"}}, {3, {"", ""}}}},
      {"a later row with semicolons is one cell: only the first row is checked",
       "a,b\nc;d\n",
       kComma,
       {{1, {"a", "b"}}, {2, {"c;d"}}}},
      {"a semicolon inside a quoted first cell is text",
       "\"a;b\",c\n",
       kComma,
       {{1, {"a;b", "c"}}}},
      {"an empty file", "", kComma, {}},
      {"a byte-order mark alone", "\xEF\xBB\xBF", kComma, {}},
      {"blank lines alone", "\r\n \n", kComma, {}},
  };
}

TEST_F(TableFileTest, ReadsEveryLayoutAsItsRowsAndLines) {
  for (const LayoutCase& c : layout_cases()) {
    EXPECT_EQ(rows_of(c.bytes, c.separator), c.rows) << c.name;
  }
}

// Each layout again with a first row of padding that moves its bytes, one
// after the other, onto the end of the first block read.
TEST_F(TableFileTest, ReadsTheSameRowsWhereverABlockEnds) {
  for (const LayoutCase& c : layout_cases()) {
    // A byte-order mark counts as one only at the very start of the file, so it is taken off here
    // and put back in front of the padding, not left between padding and body.
    const std::size_t skipped = c.bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const std::string body = c.bytes.substr(skipped);
    std::vector<ReadRow> expected;
    for (ReadRow row : c.rows) {
      ++row.line;
      expected.push_back(row);
    }
    // The last round, with at equal to the body's size, makes the file end exactly where the first
    // block does.
    for (std::size_t at = 0; at <= body.size(); ++at) {
      // A padding line that ends just before body[at], the block's first byte.
      const std::size_t line = kReadBlockSize - skipped - at;
      // The word, the spaces and the LF added below make up `line` bytes: 3 + (line - 4) + 1. With
      // a mark of 3 bytes and at = 2, line is kReadBlockSize - 5, so mark, padding and two body
      // bytes fill the first block and body[2] opens the second. A body nearly as long as a block
      // would make line - 4 wrap around. The word keeps the row from being skipped as blank.
      const std::string pad = "pad" + std::string(line - 4, ' ');
      std::vector<ReadRow> rows =
          rows_of_file(write(c.bytes.substr(0, skipped) + pad + "\n" + body), c.separator);
      // Guards front() and erase() below, which need at least one row.
      ASSERT_FALSE(rows.empty());
      // Compared as a truth value, so a failure does not print the long padding cell. Its trailing
      // spaces must survive, since blanks in plain cells are kept.
      EXPECT_TRUE(rows.front() == (ReadRow{1, {pad}})) << c.name << ", split at " << at;
      rows.erase(rows.begin());
      ASSERT_EQ(rows, expected) << c.name << ", split at " << at;
    }
  }
}

TEST_F(TableFileTest, LinesThatBreakTheLayoutEndTheRunWithTheirLine) {
  const std::string semicolons =
      ": the cells are separated by semicolons; a CSV file separates them by commas (or give "
      "the table as a .tsv file, separated by tabs)";
  const std::string after_quote =
      " has text after the closing quote of its quoted cell; a quote inside a quoted cell is "
      "written twice (\"\")";
  const struct {
    std::string bytes;
    Separator separator;
    std::string error;  // after "*ERR* MT-14 trait table <path> line "
  } cases[] = {
      {"species;height;mass\nQ;1;2\n", kComma, "1" + semicolons},
      {"\n\xEF\xBB\xBFspecies;h\n", kComma, "2" + semicolons},
      {"\"species\";\"height\"\n", kComma, "1" + semicolons},
      {"a,b\n\"x\n\ny,1\n", kComma,
       "2: column 1 opens a quoted cell that is never closed: the file ends inside it"},
      {"a,b\nq,\"x\"\"\n", kComma,
       "2: column 2 opens a quoted cell that is never closed: the file ends inside it"},
      {"a,b\n\"x\ny\"z,1\n", kComma, "3: column 1" + after_quote},
      {"a,\"b\" c\n", kComma, "1: column 2" + after_quote},
      {"a\t\"b\";c\n", kTab, "1: column 2" + after_quote},
      {"a,b\n\"x\";1\n", kComma, "2: column 1" + after_quote},
      {"a,b\n\"" + std::string(kMaxCellBytes + 1, 'x'), kComma,
       "2: column 1 holds a cell longer than 1 MiB"},
      {"a,b\nq," + std::string(kMaxCellBytes + 1, 'y') + "\n", kComma,
       "2: column 2 holds a cell longer than 1 MiB"},
      {"a,b\nq,\"" + std::string(kMaxCellBytes / 2, '\n') + std::string(kMaxCellBytes / 2, 'z') +
           "\"\"\"\n",
       kComma, "2: column 2 holds a cell longer than 1 MiB"},
  };
  // The failure message shows just the first 40 bytes, as some inputs are longer than 1 MiB.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.bytes, c.separator), "*ERR* MT-14 " + named() + " line " + c.error)
        << c.bytes.substr(0, 40);
  }
  // A cell of 1 MiB is read; an endless device meets the same bound.
  const std::string longest(kMaxCellBytes, 'w');
  EXPECT_EQ(rows_of("a," + longest + "\n", kComma), (std::vector<ReadRow>{{1, {"a", longest}}}));
  // The device gives zero bytes without end, never a separator or a line end, so only the size
  // limit can stop this read.
  EXPECT_EQ(stop_of([] { rows_of_file("/dev/zero", kComma); }).error_line(),
            "*ERR* MT-14 trait table /dev/zero line 1: column 1 holds a cell longer than 1 MiB");
}

TEST_F(TableFileTest, AFileThatCannotBeReadEndsTheRunWithIO09AndTheReason) {
  const std::string missing = (folder_ / "missing.csv").string();
  // Constructing the TableFile must already raise the stop here; no row is asked for.
  EXPECT_EQ(stop_of([&] { TableFile file(missing, "trait table", kComma); }).error_line(),
            "*ERR* IO-09 system file error - No such file or directory");
  EXPECT_EQ(stop_of([&] { TableFile file("", "trait table", kComma); }).error_line(),
            "*ERR* IO-09 system file error - No such file or directory");
  // A folder can often be opened and fails only when it is read, so this case asks for rows as
  // well.
  EXPECT_EQ(stop_of([&] { rows_of_file(folder_.path().string(), kComma); }).error_line(),
            "*ERR* IO-09 system file error - Is a directory");
}

class TableCellTest : public TableFileTest {
 protected:
  // The base class, and with it the folder, is built before file_, so write() can be used here.
  TableCellTest() : file_(write("x\n"), "trait table", Separator::comma) {}
  CellPlace place() const { return {file_, 4, 3}; }
  std::string cell_line(const std::string& shown, const std::string& problem) const {
    return "*ERR* MT-14 " + named() + " line 4 column 3: \"" + shown + "\" " + problem;
  }
  TableFile file_;
};

// The reference for the cell functions: the conversion that textio applies to typed values, called
// directly.
double converted_double(std::string_view text) {
  double x = 0;
  textio::convert_value(text, &x);
  return x;
}

float converted_single(std::string_view text) {
  float x = 0;
  textio::convert_value(text, &x);
  return x;
}

// Comparing bit patterns tells -0 from 0, which == does not, and allows no rounding difference.
template <class Real>
auto bits(Real x) {
  if constexpr (sizeof(Real) == 8) {
    return std::bit_cast<std::uint64_t>(x);
  } else {
    return std::bit_cast<std::uint32_t>(x);
  }
}

TEST_F(TableCellTest, AcceptsPlainDecimalNumbersConvertedAsTheDialogueConverts) {
  const struct {
    const char* text;
    const char* number;  // the text without its blanks
    double value;
  } cases[] = {
      {"0.49", "0.49", 0.49},
      {"-3", "-3", -3.0},
      {"+.5", "+.5", 0.5},
      {"1e-3", "1e-3", 1e-3},
      {"1E+2", "1E+2", 100.0},
      {"7.", "7.", 7.0},
      {"-0", "-0", -0.0},
      {" 2.5\t", "2.5", 2.5},
      {"00012", "00012", 12.0},
      {"1e-400", "1e-400", 0.0},
      {"123456789012345678901234567", "123456789012345678901234567", 1.2345678901234568e26},
  };
  // Each text must give the bits of the shared conversion and also those of the literal, so an
  // error common to both conversions would still show. The reference gets the number without its
  // blanks, so the cell functions have to trim them. A value too small for the type, such as
  // 1e-400, is accepted as 0.
  for (const auto& c : cases) {
    EXPECT_EQ(bits(double_cell(place(), c.text)), bits(converted_double(c.number))) << c.text;
    EXPECT_EQ(bits(double_cell(place(), c.text)), bits(c.value)) << c.text;
    EXPECT_EQ(bits(single_cell(place(), c.text)), bits(converted_single(c.number))) << c.text;
  }
}

TEST_F(TableCellTest, SingleCellsAreRoundedToDoubleThenToSingle) {
  // 1 + 2^-24 + 10^-30 lies above the halfway point between the floats 1 and
  // 1 + 2^-23, but its double is the halfway point itself, which rounds to
  // even: 1. A direct conversion to single would give 1 + 2^-23.
  const char* const above_halfway = "1.000000059604644775390625000001";
  EXPECT_EQ(single_cell(place(), above_halfway), 1.0F);
  // Shows that the chosen text does tell the two ways of rounding apart; otherwise the check above
  // would prove nothing.
  EXPECT_NE(std::strtof(above_halfway, nullptr), 1.0F);
  for (const char* text : {"0.1", "3.40282346e38", "-3.40282346e38", "1e-45", above_halfway}) {
    EXPECT_EQ(bits(single_cell(place(), text)), bits(converted_single(text))) << text;
  }
  // The decimal lies a little below the largest float and rounds up to it, so it is in range.
  EXPECT_EQ(single_cell(place(), "3.40282346e38"), std::numeric_limits<float>::max());
  // The dialogue refuses a double above the largest single, even one that
  // would round down to it; so does a cell.
  EXPECT_EQ(stop_of([&] { converted_single("3.4028235e38"); }).error_line().substr(0, 11),
            "*ERR* IO-38");
  // This decimal exceeds the largest float by less than half a step, so plain rounding would have
  // brought it back to that float.
  EXPECT_EQ(stop_of([&] { single_cell(place(), "3.4028235e38"); }).error_line(),
            cell_line("3.4028235e38", "is beyond single precision"));
  // The range limit follows the type asked for: the same text is a valid double and is refused as
  // a single.
  EXPECT_EQ(double_cell(place(), "1e39"), 1e39);
  EXPECT_EQ(stop_of([&] { single_cell(place(), "1e39"); }).error_line(),
            cell_line("1e39", "is beyond single precision"));
  EXPECT_EQ(stop_of([&] { single_cell(place(), "-3.5e38"); }).error_line(),
            cell_line("-3.5e38", "is beyond single precision"));
  EXPECT_EQ(stop_of([&] { double_cell(place(), "1e309"); }).error_line(),
            cell_line("1e309", "is beyond double precision"));
}

TEST_F(TableCellTest, RefusesEverythingButOnePlainDecimalNumber) {
  const std::string empty = "is empty; every cell needs a number";
  const std::string not_number = "is not a number";
  // Among the refused texts are some that strtod would take (nan, Inf, 0x1p3), repeat counts and
  // exponents written with D, q or no letter. Only spaces and tabs count as blanks around a
  // number, so a trailing LF makes the cell invalid.
  const struct {
    std::string text;
    std::string shown;
    std::string problem;
  } cases[] = {
      {"", "", empty},
      {" ", " ", empty},
      {"\t \t", "\\t \\t", empty},
      {"NA", "NA", not_number},
      {"NaN", "NaN", not_number},
      {"nan", "nan", not_number},
      {"Inf", "Inf", not_number},
      {"-inf", "-inf", not_number},
      {"2*0.5", "2*0.5", not_number},
      {"1D3", "1D3", not_number},
      {"1q3", "1q3", not_number},
      {"1+3", "1+3", not_number},
      {"1,5", "1,5", not_number},
      {"0x1p3", "0x1p3", not_number},
      {"1e", "1e", not_number},
      {"1e+", "1e+", not_number},
      {".", ".", not_number},
      {"-", "-", not_number},
      {"+-1", "+-1", not_number},
      {"1.2.3", "1.2.3", not_number},
      {"1 2", "1 2", not_number},
      {".e1", ".e1", not_number},
      {"e5", "e5", not_number},
      {"T", "T", not_number},
      {"5 cm", "5 cm", not_number},
      {"\"3\"", "\"3\"", not_number},
      {"1\n", "1\\n", not_number},
      {"\xEF\xBB\xBF"
       "1",
       "\xEF\xBB\xBF"
       "1",
       not_number},
      {"1\x01", "1\\x01", not_number},
      {std::string(60, '7') + "x", std::string(40, '7') + "...", not_number},
  };
  // Both precisions must refuse each text with the same words.
  for (const auto& c : cases) {
    EXPECT_EQ(stop_of([&] { double_cell(place(), c.text); }).error_line(),
              cell_line(c.shown, c.problem));
    EXPECT_EQ(stop_of([&] { single_cell(place(), c.text); }).error_line(),
              cell_line(c.shown, c.problem));
  }
}

TEST_F(TableCellTest, NamesAreTrimmedAndMustBeValidUtf8) {
  // Beside ordinary names, these are the edges of what UTF-8 allows: the lowest character of two,
  // three and four bytes, the highest of all, and the neighbours on either side of the surrogates.
  // Blanks inside a name stay.
  const struct {
    std::string text;
    std::string name;
  } accepted[] = {
      {"Quercus robur", "Quercus robur"},
      {" \tQ. robur \t", "Q. robur"},
      {"Ærø", "Ærø"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // U+65E5 U+672C
      {"\xF0\x9F\x8C\xB3", "\xF0\x9F\x8C\xB3"},                  // U+1F333
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                  // U+10FFFF
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},                          // U+D7FF
      {"\xEE\x80\x80", "\xEE\x80\x80"},                          // U+E000
      {"\xC2\x80", "\xC2\x80"},                                  // U+0080
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},                          // U+0800
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},                  // U+10000
  };
  for (const auto& c : accepted) EXPECT_EQ(name_cell(place(), c.text), c.name) << c.text;

  const std::string invalid = "is not valid UTF-8";
  const struct {
    std::string text;
    std::string shown;
    std::string problem;
  } refused[] = {
      {"", "", "is empty; every name cell needs a name"},
      {" \t ", " \\t ", "is empty; every name cell needs a name"},
      {"a\xC0\xAF", "a\\xc0\\xaf", invalid},                  // overlong '/'
      {"\xC1\xBF", "\\xc1\\xbf", invalid},                    // overlong
      {"\xE0\x80\xAF", "\\xe0\\x80\\xaf", invalid},           // overlong, three bytes
      {"\xE0\x9F\xBF", "\\xe0\\x9f\\xbf", invalid},           // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", "\\xf0\\x8f\\xbf\\xbf", invalid},  // overlong U+FFFF
      {"\xED\xA0\x80", "\\xed\\xa0\\x80", invalid},           // surrogate U+D800
      {"\xED\xBF\xBF", "\\xed\\xbf\\xbf", invalid},           // surrogate U+DFFF
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", invalid},  // U+110000
      {"\xF5\x80\x80\x80", "\\xf5\\x80\\x80\\x80", invalid},
      {"\xE6\x97", "\\xe6\\x97", invalid},    // cut short at the end
      {"\xE6\x97x", "\\xe6\\x97x", invalid},  // cut short before text
      {"\xF0\x9F\x8C", "\\xf0\\x9f\\x8c", invalid},
      {"\x80", "\\x80", invalid},  // a lone continuation byte
      {"\xFF", "\\xff", invalid},
      {"Ær\xF8", "Ær\\xf8", invalid},  // Latin-1 in a UTF-8 name
  };
  // The message shows the cell before trimming. Bytes that form no valid character are escaped one
  // by one, while valid characters around them stay as they are.
  for (const auto& c : refused) {
    EXPECT_EQ(stop_of([&] { name_cell(place(), c.text); }).error_line(),
              cell_line(c.shown, c.problem))
        << c.shown;
  }
}

TEST_F(TableCellTest, ErrorLinesShowTheValueOnOnePrintableLine) {
  // Tab and LF have short escapes; CR and other control characters are shown by their hexadecimal
  // value.
  EXPECT_EQ(stop_of([&] { double_cell(place(), "a\r\nb\x7f"); }).error_line(),
            cell_line("a\\x0d\\nb\\x7f", "is not a number"));
  // Forty characters, an escape or a multibyte character counting as one.
  const std::string long_name = std::string(38, 'x') + "\tÆ" + "\xFF" + "rest";
  // The 38 letters, the tab and Æ make forty characters, so the cut falls before the invalid byte,
  // although the shown part is 42 bytes long.
  EXPECT_EQ(stop_of([&] { double_cell(place(), long_name); }).error_line(),
            cell_line(std::string(38, 'x') + "\\tÆ...", "is not a number"));
  // An error about a whole row takes its message code from the caller and names a line but no
  // column.
  EXPECT_EQ(stop_of([&] { row_error("MT-15", file_, 7, "species Q is given twice"); }).error_line(),
            "*ERR* MT-15 " + named() + " line 7: species Q is given twice");
}

}  // namespace
}  // namespace tables
