#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "textio/line_io.h"

namespace runfolder {

/// Where the writers and readers of a run folder tell what the user should
/// know: warnings, kept for summary.json, and error lines.
class Notes {
 public:
  virtual ~Notes() = default;
  /// A warning of the run.
  virtual void warn(std::string text) = 0;
  /// A line as it is: an error line, a line of an engine report.
  virtual void line(std::string_view text) = 0;
  /// The warnings of the run so far, in order.
  virtual const std::vector<std::string>& warnings() const = 0;
  /// The error lines of the run, for the run driver.
  virtual textio::LineSink& error_sink() = 0;
};

}  // namespace runfolder
