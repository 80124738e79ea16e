#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "textio/line_io.h"

/// Collects written lines in memory, without their line ends.
struct MemorySink : textio::LineSink {
  std::vector<std::string> lines;
  void write_line(std::string_view line) override { lines.emplace_back(line); }
};
