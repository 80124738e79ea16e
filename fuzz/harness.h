#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/capacity.h"
#include "runtime/run_stop.h"
#include "textio/line_io.h"

/// What every fuzz target shares: the check that a run ends only in one of
/// its ways, and a sink that keeps the lines written.
namespace harness {

/// Breaks the fuzz run: the program did something it never may.
[[noreturn]] inline void fault() { std::abort(); }

/// True for "*ERR* XX-nn message": the only form of an error line.
inline bool is_error_line(std::string_view line) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return line.size() >= 13 && line.substr(0, 6) == "*ERR* " && upper(line[6]) && upper(line[7]) &&
         line[8] == '-' && digit(line[9]) && digit(line[10]) && line[11] == ' ';
}

/// Runs `step`, which may end the run: it either returns or stops with a
/// well-formed error line and status 1, or with no line and status 0 or 1.
template <class Step>
void run_to_its_end(Step&& step) {
  try {
    step();
  } catch (const runtime::RunStop& stop) {
    const bool with_line = !stop.error_line().empty();
    if (with_line && (!is_error_line(stop.error_line()) || stop.status() != runtime::kExitFailed)) {
      fault();
    }
    if (!with_line && stop.status() != runtime::kExitOk && stop.status() != runtime::kExitFailed) {
      fault();
    }
  }
}

/// Keeps the lines written; every line must respect the line limit.
struct LineStore final : textio::LineSink {
  std::vector<std::string> lines;
  void write_line(std::string_view line) override {
    if (line.size() > static_cast<std::size_t>(cap::kMaxLineLength)) fault();
    lines.emplace_back(line);
  }
};

/// The input bytes as text.
inline std::string text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace harness
