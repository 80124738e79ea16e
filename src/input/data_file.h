#pragma once

#include <span>
#include <string>
#include <string_view>

#include "textio/free_read.h"
#include "textio/line_io.h"

namespace input {

/// One of the two numeric data files, read record by record. Every record
/// must get all its values: the data are used as numbers, so a missing one
/// cannot be told from a real value later and ends the run here.
class DataFile {
 public:
  /// `kind` ("trait matrix file") and the typed `name` (blanks around it are
  /// dropped) open every message; `record` names what one read holds
  /// ("state", "line").
  DataFile(textio::LineSource& lines, std::string_view kind, std::string_view name,
           std::string_view record);

  /// Reads one record into `items`; false when the file has ended before its
  /// first value. A record cut short by the end of the file stops the run
  /// with MT-02, a null or an early slash with MT-04.
  bool read_record(std::span<const textio::Target> items);

  /// Ends the run with "<kind> <name> <what> (line <n>)", n being the last
  /// line of the file that held anything.
  [[noreturn]] void stop(std::string_view code, std::string_view what) const;

  /// "<kind> <name>", the start of every message about this file.
  const std::string& title() const { return title_; }

 private:
  // Passes the lines on and remembers the last one that held more than
  // blanks and tabs: the free-form read skips the others, so that is the
  // line a user looks for when a record is faulty.
  class TrackedLines final : public textio::LineSource {
   public:
    explicit TrackedLines(textio::LineSource& lines) : lines_(lines) {}
    std::optional<std::string> next_line() override;
    long line_number() const override { return lines_.line_number(); }
    long last_filled_line() const { return last_filled_; }

   private:
    textio::LineSource& lines_;
    long last_filled_ = 0;
  };

  TrackedLines lines_;
  std::string title_;
  std::string record_;
};

/// The typed file name without the blanks around it, as messages show it.
std::string_view trim_blanks(std::string_view name);

}  // namespace input
