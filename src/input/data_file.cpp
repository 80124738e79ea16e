/*
 * Turns free-form reads into either complete records or a stopped run. Lines reach the reader
 * through TrackedLines, which notes the last one with content, and stop appends that number to the
 * title built by the constructor.
 */
#include "input/data_file.h"

#include <bit>
#include <cassert>
#include <cstdint>

#include "runtime/run_stop.h"

namespace input {

std::string_view trim_blanks(std::string_view name) {
  const auto first = name.find_first_not_of(' ');
  // A name of blanks alone must leave here, as substr from npos would throw.
  if (first == std::string_view::npos) return {};
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

DataFile::DataFile(textio::LineSource& lines, std::string_view kind, std::string_view name,
                   std::string_view record)
    : lines_(lines), record_(record) {
  title_ = kind;
  title_ += ' ';
  title_ += trim_blanks(name);
}

std::optional<std::string> DataFile::TrackedLines::next_line() {
  auto line = lines_.next_line();
  if (line && line->find_first_not_of(" \t") != std::string::npos) {
    last_filled_ = lines_.line_number();
  }
  return line;
}

bool DataFile::read_record(std::span<const textio::Target> items) {
  assert(items.size() < 32);
  // One bit per item, so 4 items give 15; a shift by 32 would be undefined, hence the assertion.
  const std::uint32_t all = (std::uint32_t{1} << items.size()) - 1;
  const textio::ReadResult result = textio::read_free(lines_, items, /*eof_branch=*/true);
  if (result.end_of_file) {
    if (result.filled == 0) return false;
    stop("MT-02", "ends with " + std::to_string(std::popcount(result.filled)) + " of the " +
                      std::to_string(items.size()) + " values of a " + record_);
  }
  // Tested after the end of file, because a record cut short lacks bits too.
  if (result.filled != all) stop("MT-04", "has a missing value");
  return true;
}

void DataFile::stop(std::string_view code, std::string_view what) const {
  std::string message = title_;
  message += ' ';
  message += what;
  message += " (line ";
  message += std::to_string(lines_.last_filled_line());
  message += ')';
  runtime::error_stop(code, message);
}

}  // namespace input
