#pragma once

#include <algorithm>
#include <cstddef>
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
  /// Writes `lines`, complete lines each ending in CR LF, as write_line
  /// would write them one after the other; a sink that gathers its lines
  /// may take them together.
  virtual void write_lines(std::string_view lines) {
    while (!lines.empty()) {
      const std::size_t end = std::min(lines.find("\r\n"), lines.size());
      write_line(lines.substr(0, end));
      lines.remove_prefix(std::min(end + 2, lines.size()));
    }
  }

  /// Numeric fields written to this sink as their overflow mark (a field of
  /// asterisks), their value being too wide for them.
  long overflowed_fields() const { return overflowed_fields_; }
  void count_overflow() { ++overflowed_fields_; }
  void count_overflows(long fields) { overflowed_fields_ += fields; }

 private:
  long overflowed_fields_ = 0;
};

/// Lines kept in memory as a file would hold them, each with CR LF, for
/// a sink's write_lines.
class LineText final : public LineSink {
 public:
  explicit LineText(std::string& text) : text_(text) {}
  void write_line(std::string_view line) override { text_.append(line).append("\r\n"); }

 private:
  std::string& text_;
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
