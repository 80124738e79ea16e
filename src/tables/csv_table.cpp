#include "tables/csv_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "runtime/interrupt.h"
#include "runtime/run_stop.h"
#include "textio/files.h"
#include "textio/free_read.h"
#include "textio/printable.h"
#include "textio/read_watch.h"
#include "tables/study_checks.h"

namespace tables {
namespace {

constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One plain decimal number: [+-] (digits [. digits] | . digits) [(e|E) [+-] digits].
bool plain_decimal(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  for (; i < n && is_digit(text[i]); ++i) ++digits;
  if (i < n && text[i] == '.') {
    for (++i; i < n && is_digit(text[i]); ++i) ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    for (; i < n && is_digit(text[i]); ++i) {
    }
    if (i == exponent_start) return false;
  }
  return i == n;
}

/// Ends the run with the MT-14 of a number cell, and what it holds, if given.
[[noreturn]] void number_error(const CellPlace& place, std::string_view text, std::string problem,
                               std::string_view holding) {
  if (!holding.empty()) problem += " (" + std::string(holding) + ")";
  cell_error("MT-14", place, text, problem);
}

template <class Real>
Real number_cell(const CellPlace& place, std::string_view text, std::string_view precision,
                 std::string_view holding) {
  const std::string_view number = trimmed(text);
  if (number.empty()) number_error(place, text, "is empty; every cell needs a number", holding);
  if (!plain_decimal(number)) number_error(place, text, "is not a number", holding);
  Real value{};
  try {
    textio::convert_value(number, &value);
  } catch (const runtime::RunStop& stop) {
    // The grammar above lets through only texts the conversion reads, so
    // its one refusal left is a value beyond the range.
    if (!stop.error_line().starts_with("*ERR* IO-38")) throw;
    number_error(place, text, "is beyond " + std::string(precision) + " precision", holding);
  }
  return value;
}

std::string place_text(const TableFile& file, long line) {
  return file.what() + " " + textio::printable(file.path()) + " line " + std::to_string(line);
}

}  // namespace

struct TableFile::State {
  int fd = -1;
  char separator = ',';
  std::array<bool, 256> special{};  // the bytes that end a run of plain cell text
  std::unique_ptr<char[]> buffer{new char[kReadBlockSize]};
  std::size_t pos = 0;
  std::size_t end = 0;
  bool at_end = false;    // read(2) has reported the end of the file
  bool started = false;   // the byte-order mark has been looked for
  bool first_row = true;  // no row has been returned yet
  long line = 1;          // the physical line of the byte at `pos`
  std::optional<textio::WatchedRead> watched;

  ~State() {
    if (fd >= 0) ::close(fd);
  }

  // Appends at most the free room of the buffer; false at the end of the file.
  // An interrupt is acted on before each block: an endless device or a huge
  // file is read no further once it comes.
  bool read_more() {
    if (at_end) return false;
    if (pos == end) pos = end = 0;
    runtime::act_on_interrupt();
    for (;;) {
      const ssize_t got = ::read(fd, buffer.get() + end, kReadBlockSize - end);
      if (got > 0) {
        watched->read({buffer.get() + end, static_cast<std::size_t>(got)});
        end += static_cast<std::size_t>(got);
        return true;
      }
      if (got == 0) {
        at_end = true;
        watched->read({});
        return false;
      }
      if (errno == EINTR) {
        runtime::act_on_interrupt();
        continue;
      }
      textio::file_error_stop(errno);
    }
  }

  // The byte at the read position, reading on when the buffer is used up;
  // -1 at the end of the file.
  int peek() {
    if (pos == end && !read_more()) return -1;
    return static_cast<unsigned char>(buffer[pos]);
  }

  void skip_byte_order_mark() {
    started = true;
    while (end - pos < sizeof kByteOrderMark && read_more()) {
    }
    if (end - pos < sizeof kByteOrderMark) return;
    for (std::size_t k = 0; k < sizeof kByteOrderMark; ++k) {
      if (static_cast<unsigned char>(buffer[pos + k]) != kByteOrderMark[k]) return;
    }
    pos += sizeof kByteOrderMark;
  }

  // Consumes a line end whose first byte (CR or LF) is at the position: CR
  // LF, LF, or a CR alone. Appends its bytes to `cell` when one is given.
  void take_line_end(std::string* cell) {
    const char first = buffer[pos++];
    if (cell != nullptr) cell->push_back(first);
    if (first == '\r' && peek() == '\n') {
      ++pos;
      if (cell != nullptr) cell->push_back('\n');
    }
    ++line;
  }
};

TableFile::TableFile(std::string path, std::string what, Separator separator)
    : path_(std::move(path)), what_(std::move(what)), state_(std::make_unique<State>()) {
  State& s = *state_;
  s.separator = static_cast<char>(separator);
  for (const char c : {s.separator, '\n', '\r', '"'})
    s.special[static_cast<unsigned char>(c)] = true;
  if (path_.empty()) textio::file_error_stop(ENOENT);
  // A FIFO waits here for its writer, until an interrupt comes.
  while ((s.fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0 && errno == EINTR) {
    runtime::act_on_interrupt();
  }
  if (s.fd < 0) textio::file_error_stop(errno);
  s.watched.emplace(path_);
}

TableFile::~TableFile() = default;

bool TableFile::next(Row& row) {
  State& s = *state_;
  runtime::act_on_interrupt();
  if (!s.started) s.skip_byte_order_mark();
  for (;;) {
    if (s.peek() < 0) return false;
    row.line = s.line;
    std::size_t used = 0;  // cells of the row so far
    bool any_quoted = false;
    bool row_ended = false;
    while (!row_ended) {
      if (used < row.cells.size()) {
        row.cells[used].clear();
      } else {
        row.cells.emplace_back();
      }
      std::string& cell = row.cells[used++];
      bool quoted = false;
      const long cell_line = s.line;
      // A cell is held whole: one without an end (an unclosed quote in a
      // huge file, an endless device) is refused before it fills the memory.
      const auto bounded = [&] {
        if (cell.size() > kMaxCellBytes) {
          row_error("MT-14", *this, cell_line,
                    "column " + std::to_string(used) + " holds a cell longer than 1 MiB");
        }
      };
      // The plain text of the cell, up to its separator or line end. A quote
      // after nothing but spaces opens a quoted cell; elsewhere it is text.
      for (;;) {
        if (s.pos == s.end && !s.read_more()) {
          row_ended = true;
          break;
        }
        const char* const from = s.buffer.get() + s.pos;
        const char* const to = s.buffer.get() + s.end;
        const char* stop = from;
        while (stop < to && !s.special[static_cast<unsigned char>(*stop)]) ++stop;
        cell.append(from, static_cast<std::size_t>(stop - from));
        s.pos += static_cast<std::size_t>(stop - from);
        bounded();
        if (stop == to) continue;
        const char c = *stop;
        if (c == s.separator) {
          ++s.pos;
          break;
        }
        if (c == '\n' || c == '\r') {
          s.take_line_end(nullptr);
          row_ended = true;
          break;
        }
        // A quote.
        ++s.pos;
        if (cell.find_first_not_of(' ') != std::string::npos) {
          cell.push_back('"');
          continue;
        }
        quoted = true;
        any_quoted = true;
        cell.clear();
        break;
      }
      if (!quoted) continue;

      // A quoted cell: everything up to the quote that closes it, a doubled
      // quote standing for one.
      for (;;) {
        bounded();
        if (s.pos == s.end && !s.read_more()) {
          row_error("MT-14", *this, cell_line,
                    "column " + std::to_string(used) +
                        " opens a quoted cell that is never closed: the file ends inside it");
        }
        const char* const from = s.buffer.get() + s.pos;
        const char* const to = s.buffer.get() + s.end;
        const char* stop = from;
        while (stop < to && *stop != '"' && *stop != '\n' && *stop != '\r') ++stop;
        cell.append(from, static_cast<std::size_t>(stop - from));
        s.pos += static_cast<std::size_t>(stop - from);
        if (stop == to) continue;
        if (*stop != '"') {
          s.take_line_end(&cell);
          continue;
        }
        ++s.pos;
        if (s.peek() == '"') {
          ++s.pos;
          cell.push_back('"');
          continue;
        }
        break;
      }
      bounded();
      // After the closing quote: blanks, then the separator or the line end.
      for (;;) {
        const int c = s.peek();
        if (c < 0) {
          row_ended = true;
          break;
        }
        if (c == s.separator) {
          ++s.pos;
          break;
        }
        if (c == '\n' || c == '\r') {
          s.take_line_end(nullptr);
          row_ended = true;
          break;
        }
        if (c == ' ' || (c == '\t' && s.separator != '\t')) {
          ++s.pos;
          continue;
        }
        if (c == ';' && s.first_row && s.separator == ',') {
          row_error("MT-14", *this, row.line,
                    "the cells are separated by semicolons; a CSV file separates them by commas "
                    "(or give the table as a .tsv file, separated by tabs)");
        }
        row_error("MT-14", *this, s.line,
                  "column " + std::to_string(used) +
                      " has text after the closing quote of its quoted cell; a quote inside a "
                      "quoted cell is written twice (\"\")");
      }
    }
    row.cells.resize(used);
    // A line of nothing but blanks is no row.
    if (used == 1 && !any_quoted && trimmed(row.cells[0]).empty()) continue;
    if (s.first_row && used == 1 && !any_quoted && s.separator == ',' &&
        row.cells[0].find(';') != std::string::npos) {
      row_error("MT-14", *this, row.line,
                "the cells are separated by semicolons; a CSV file separates them by commas "
                "(or give the table as a .tsv file, separated by tabs)");
    }
    s.first_row = false;
    return true;
  }
}

void cell_error(std::string_view code, const CellPlace& place, std::string_view value,
                std::string_view problem) {
  runtime::error_stop(
      code, place_text(place.file, place.line) + " column " + std::to_string(place.column) + ": " +
                textio::quoted(value, kShownCharacters) + " " + std::string(problem));
}

void row_error(std::string_view code, const TableFile& file, long line, std::string_view problem) {
  throw RowStop("*ERR* " + std::string(code) + " " + place_text(file, line) + ": " +
                    std::string(problem),
                line, std::string(problem));
}

double double_cell(const CellPlace& place, std::string_view text) {
  return number_cell<double>(place, text, "double", {});
}

float single_cell(const CellPlace& place, std::string_view text, std::string_view holding) {
  return number_cell<float>(place, text, "single", holding);
}

std::string name_cell(const CellPlace& place, std::string_view text) {
  const std::string_view name = trimmed(text);
  if (const std::optional<Problem> problem = name_problem(name)) {
    cell_error(problem->code, place, text, problem->text);
  }
  return std::string(name);
}

std::optional<Separator> separator_by_name(std::string_view path) {
  const std::size_t dot = path.find_last_of('.');
  std::string extension(dot == std::string_view::npos ? std::string_view() : path.substr(dot));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension == ".csv") return Separator::comma;
  if (extension == ".tsv") return Separator::tab;
  return std::nullopt;
}

}  // namespace tables
