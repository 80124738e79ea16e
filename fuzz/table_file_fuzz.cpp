// Table files from arbitrary bytes: every row read with either separator,
// every cell taken as a name and as a number.
//
// Byte 0, bit 0 clear: the rest is the file, read once as a CSV and once as
// a TSV; the reading ends in its rows or with one MT-14 or IO-09 line. Bit 0
// set: the rest is a table to write (bytes 0x01 end a row, 0x00 a cell;
// bit 1 chooses tabs, bit 2 LF rather than CR LF), each cell quoted; reading
// the file back must give exactly those rows.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "harness.h"
#include "runtime/run_stop.h"
#include "tables/csv_table.h"
#include "textio/printable.h"

namespace {

std::string& table_folder() {
  static std::string folder;
  return folder;
}

void remove_table_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(table_folder(), ignored);
}

// The file every input is written to, in a folder of this process's own,
// removed when the process exits.
const std::string& table_path() {
  static const std::string path = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "maxtrait-table-fuzz-XXXXXX");
    if (mkdtemp(folder.data()) == nullptr) harness::fault();
    table_folder() = folder;
    std::atexit(remove_table_folder);
    return folder + "/table.csv";
  }();
  return path;
}

void write_file(std::string_view bytes) {
  std::FILE* file = std::fopen(table_path().c_str(), "wb");
  if (file == nullptr) harness::fault();
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) harness::fault();
  if (std::fclose(file) != 0) harness::fault();
}

// A stop that is one well-formed, printable line: MT-14, MT-15 for a name
// holding a NUL byte (`nul_name`), or IO-09 for the file itself.
void check_stop(const runtime::RunStop& stop, bool number_or_name_cell, bool nul_name = false) {
  const std::string& line = stop.error_line();
  if (!harness::is_error_line(line) || stop.status() != runtime::kExitFailed) harness::fault();
  for (const char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) harness::fault();
  }
  if (!textio::valid_utf8(line)) harness::fault();
  const std::string_view code = std::string_view(line).substr(6, 5);
  if (code == "MT-15" && nul_name) return;
  if (code != "MT-14" && (number_or_name_cell || code != "IO-09")) harness::fault();
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void take_cells(const tables::TableFile& file, const tables::Row& row) {
  for (std::size_t c = 0; c < row.cells.size(); ++c) {
    const tables::CellPlace place{file, row.line, c + 1};
    try {
      const std::string name = tables::name_cell(place, row.cells[c]);
      if (name.empty() || is_blank(name.front()) || is_blank(name.back()) ||
          !textio::valid_utf8(name) || row.cells[c].find(name) == std::string::npos) {
        harness::fault();
      }
    } catch (const runtime::RunStop& stop) {
      check_stop(stop, true, row.cells[c].find('\0') != std::string::npos);
    }
    try {
      const double x = tables::double_cell(place, row.cells[c]);
      const float y = tables::single_cell(place, row.cells[c]);
      // A single is the double rounded; both are finite.
      if (!std::isfinite(x) || !std::isfinite(y) || static_cast<float>(x) != y) harness::fault();
    } catch (const runtime::RunStop& stop) {
      check_stop(stop, true);
    }
  }
}

// Reads every row; lines go up, never past the line ends of the file.
void read_all(std::string_view bytes, tables::Separator separator) {
  long line_ends = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))) {
      ++line_ends;
    }
  }
  try {
    tables::TableFile file(table_path(), "trait table", separator);
    tables::Row row;
    long last_line = 0;
    while (file.next(row)) {
      if (row.cells.empty() || row.line <= last_line || row.line > line_ends + 1) harness::fault();
      last_line = row.line;
      take_cells(file, row);
    }
  } catch (const runtime::RunStop& stop) {
    check_stop(stop, false);
  }
}

void round_trip(std::uint8_t mode, std::string_view table) {
  const char separator = (mode & 2) != 0 ? '\t' : ',';
  const std::string_view line_end = (mode & 4) != 0 ? "\n" : "\r\n";
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  for (const char c : table) {
    if (c == '\x01') {
      rows.emplace_back(1);
    } else if (c == '\0') {
      rows.back().emplace_back();
    } else {
      rows.back().back().push_back(c);
    }
  }
  std::string bytes;
  for (const auto& cells : rows) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c > 0) bytes += separator;
      bytes += '"';
      for (const char k : cells[c]) {
        if (k == '"') bytes += '"';
        bytes += k;
      }
      bytes += '"';
    }
    bytes += line_end;
  }
  write_file(bytes);
  tables::TableFile file(table_path(), "trait table",
                         separator == '\t' ? tables::Separator::tab : tables::Separator::comma);
  tables::Row row;
  for (const auto& cells : rows) {
    if (!file.next(row) || row.cells != cells) harness::fault();
  }
  if (file.next(row)) harness::fault();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string rest = harness::text_of(data + 1, size - 1);
  if ((data[0] & 1) != 0) {
    try {
      round_trip(data[0], rest);
    } catch (const runtime::RunStop&) {
      harness::fault();  // every written table reads back
    }
    return 0;
  }
  write_file(rest);
  read_all(rest, tables::Separator::comma);
  read_all(rest, tables::Separator::tab);
  return 0;
}
