#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "textio/console.h"
#include "textio/line_sources.h"

/// A console whose typed lines are given up front and whose screen output
/// is kept: the one console of the tests that type at the program.
struct ScriptedConsole {
  explicit ScriptedConsole(std::string typed = "")
      : in(std::move(typed), textio::SourceKind::console), console(in, out) {}

  /// The screen cut at its CR LF line ends; a pause message shows at the
  /// start of the line that follows it.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    const std::string screen = out.str();
    std::size_t start = 0;
    for (std::size_t end; (end = screen.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
      result.push_back(screen.substr(start, end - start));
    }
    if (start < screen.size()) result.push_back(screen.substr(start));
    return result;
  }

  textio::MemorySource in;
  std::ostringstream out;
  textio::Console console;
};

/// `n` blank lines as `blanklines` writes them.
inline std::vector<std::string> blank_lines(int n) { return std::vector<std::string>(n, " "); }

/// The concatenation of line lists, for expected screens.
inline std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
