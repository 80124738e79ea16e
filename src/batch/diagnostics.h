#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "runfolder/notes.h"
#include "textio/line_io.h"

namespace batch {

/// Standard error of a batch run: error lines, warnings and the progress,
/// which on a terminal is a bar redrawn in place that every other line
/// first erases. The warnings are also kept for summary.json.
class Diagnostics final : public runfolder::Notes {
 public:
  Diagnostics(std::ostream& err, bool terminal) : err_(err), terminal_(terminal), errors_(*this) {}

  /// "maxtrait: warning: " and `text` on a line of its own; kept.
  void warn(std::string text) override;
  /// A line as it is: an error line, a line of an engine report.
  void line(std::string_view text) override;
  /// Progress: on a terminal, `bar` replaces the bar shown; elsewhere it is
  /// written as a line of its own.
  void progress(std::string_view bar);
  /// Erases the bar, if one is shown.
  void clear_progress();

  bool terminal() const { return terminal_; }
  const std::vector<std::string>& warnings() const override { return warnings_; }
  /// The error lines of the run, for the run driver.
  textio::LineSink& error_sink() override { return errors_; }

 private:
  class Lines final : public textio::LineSink {
   public:
    explicit Lines(Diagnostics& owner) : owner_(owner) {}
    void write_line(std::string_view text) override { owner_.line(text); }

   private:
    Diagnostics& owner_;
  };

  std::ostream& err_;
  bool terminal_;
  bool bar_shown_ = false;
  std::vector<std::string> warnings_;
  Lines errors_;
};

}  // namespace batch
