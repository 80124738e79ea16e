#pragma once

#include <iosfwd>
#include <string_view>

#include "textio/line_io.h"

namespace textio {

/// The user's terminal: typed lines come from `in`, screen output goes to
/// `out`. Every line shown ends with CR LF and is flushed at once.
class Console : public LineSink {
 public:
  Console(LineSource& in, std::ostream& out) : in_(in), out_(out) {}

  /// Shows one complete line, then acts on a pending keyboard interrupt.
  void write_line(std::string_view line) override;
  /// Shows the message with no line end after it and waits for ENTER; what
  /// is typed is discarded. Returns at once when the console input has ended.
  void pause(std::string_view message);
  /// The typed lines, for the reads of answers and numbers.
  LineSource& input() { return in_; }

 private:
  LineSource& in_;
  std::ostream& out_;
};

}  // namespace textio
