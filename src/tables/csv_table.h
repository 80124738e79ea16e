#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/run_stop.h"

namespace tables {

/// Bytes asked of the system at each read of a table file: enough that the
/// calls cost nothing beside the parsing, few enough to stay in the cache.
inline constexpr std::size_t kReadBlockSize = std::size_t{1} << 18;

/// The longest cell a table may hold, in bytes.
inline constexpr std::size_t kMaxCellBytes = std::size_t{1} << 20;

/// What separates the cells of a row.
enum class Separator : char { comma = ',', tab = '\t' };

/// The separator a file's name gives it: .csv a comma, .tsv a tab (letter
/// case ignored); none for any other name (a numbers-only file).
std::optional<Separator> separator_by_name(std::string_view path);

/// One row of a table file: its cells, unquoted, and the line it starts on.
struct Row {
  std::vector<std::string> cells;
  long line = 0;  ///< counted from 1; a quoted line end inside a cell counts
};

/// A CSV (RFC 4180: quoted cells may hold separators, quotes doubled and line
/// ends) or TSV table file, read row by row in blocks, never whole. A UTF-8
/// byte-order mark at the start is skipped; CR LF and LF end rows alike; a
/// last row without a line end is a row; blank lines are skipped (never a
/// row of one empty cell).
class TableFile {
 public:
  /// Opens `path` as given (no environment lookup); `what` names the file
  /// in errors ("trait table"). Ends the run with IO-09 and the reason when
  /// it cannot be opened.
  TableFile(std::string path, std::string what, Separator separator);
  ~TableFile();
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  /// The next row; false at the end of the file. Ends the run with MT-14
  /// (naming the file and line) for a quote that never closes, a quoted
  /// cell followed by other text before the separator, or a cell longer
  /// than kMaxCellBytes. A pending interrupt is acted on before each row and
  /// each block read. A first row with
  /// semicolons and no comma in a CSV file ends the run with MT-14 saying
  /// that the separator is a comma (or to use .tsv).
  bool next(Row& row);

  const std::string& path() const { return path_; }
  const std::string& what() const { return what_; }

 private:
  struct State;
  std::string path_;
  std::string what_;
  std::unique_ptr<State> state_;
};

/// Where a cell is, for the errors that name it.
struct CellPlace {
  const TableFile& file;
  long line;
  std::size_t column;  ///< counted from 1
};

/// Ends the run with "*ERR* <code> <what> <path> line L column C: "<value>"
/// <problem>", the value escaped to one printable line.
[[noreturn]] void cell_error(std::string_view code, const CellPlace& place, std::string_view value,
                             std::string_view problem);

/// The end of a run at a row of a table that cannot be read, its line and
/// problem kept as values beside the error line.
class RowStop : public runtime::RunStop {
 public:
  RowStop(std::string error_line, long line, std::string problem)
      : runtime::RunStop(std::move(error_line), runtime::kExitFailed),
        line_(line),
        problem_(std::move(problem)) {}
  long line() const { return line_; }
  const std::string& problem() const { return problem_; }

 private:
  long line_;
  std::string problem_;
};

/// Ends the run (RowStop) with "*ERR* <code> <what> <path> line L: <problem>".
[[noreturn]] void row_error(std::string_view code, const TableFile& file, long line,
                            std::string_view problem);

/// A cell's number: one plain decimal number (sign, digits, a point, an
/// exponent with e or E), converted exactly as the dialogue converts the
/// same text: to double, then (single) rounded to single precision. An
/// empty cell, NA, NaN, Inf, a repeat count (2*0.5), a D or Q exponent,
/// text, or a value beyond the range end the run with MT-14 naming the
/// cell, and what it holds (`holding`, such as "trait "SLA" of species
/// "Poa annua"") when that is given.
double double_cell(const CellPlace& place, std::string_view text);
float single_cell(const CellPlace& place, std::string_view text, std::string_view holding = {});

/// A name cell with its blanks trimmed; one that is not valid UTF-8, or
/// empty, ends the run with MT-14 naming the cell, one that holds a NUL
/// byte with MT-15.
std::string name_cell(const CellPlace& place, std::string_view text);

}  // namespace tables
