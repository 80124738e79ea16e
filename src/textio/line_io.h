#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace textio {

/// Where whole lines go: the console, an output file, or memory in tests.
class LineSink {
 public:
  virtual ~LineSink() = default;
  /// Writes one complete line; the sink adds the line end (CR LF).
  virtual void write_line(std::string_view line) = 0;

  /// Numeric fields written to this sink as their overflow mark (a field of
  /// asterisks), their value being too wide for them.
  long overflowed_fields() const { return overflowed_fields_; }
  void count_overflow() { ++overflowed_fields_; }

 private:
  long overflowed_fields_ = 0;
};

/// Where input lines come from: the console, an input file, or memory.
class LineSource {
 public:
  virtual ~LineSource() = default;
  /// The next line without its line end (a CR before the LF is dropped), cut
  /// after 1024 characters; nothing once the input has ended. Code 26 ends the
  /// input as the source's kind says (file: at the start of a line, or after
  /// the line it ends; console: any line holding it).
  virtual std::optional<std::string> next_line() = 0;
  /// Number of the last line handed out, counted from 1; 0 before the first.
  virtual long line_number() const = 0;
};

}  // namespace textio
