#pragma once

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace runfolder {

/// Appends `field` to a CSV row as RFC 4180 has it: as it is, or in double
/// quotes, each quote doubled, when it holds a comma, a quote, a CR or an LF.
inline void append_csv_field(std::string& row, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    row.append(field);
    return;
  }
  row.push_back('"');
  for (const char c : field) {
    if (c == '"') row.push_back('"');
    row.push_back(c);
  }
  row.push_back('"');
}

/// Appends the shortest text that reads back to `value` exactly; a value
/// that is not finite appends nothing (an empty field) and gives false. A
/// single-precision value is to be passed as its exact double.
inline bool append_csv_number(std::string& row, double value) {
  if (!std::isfinite(value)) return false;
  char text[32];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  row.append(text, end.ptr);
  return true;
}

/// Appends a whole number.
inline void append_csv_integer(std::string& row, long long value) {
  char text[24];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  row.append(text, end.ptr);
}

/// Appends true or false.
inline void append_csv_bool(std::string& row, bool value) { row.append(value ? "true" : "false"); }

}  // namespace runfolder
