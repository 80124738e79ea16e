// Whole runs on the mistakes that hand-exported spreadsheets bring: the
// example data of the fit-only case with one mistake each, and what the
// user is told. The README's table of bad inputs lists these rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "rundriver/console_dialogue.h"
#include "rundriver/run.h"
#include "support/folder_files.h"
#include "support/scripted_console.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCase = fs::path(MAXTRAIT_CASES) / "fit-only-obspred";

/// The text with every `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

/// The text with the first (or the last) value of line `line`, counted from
/// 1, replaced by `with`.
std::string with_value(std::string text, int line, bool last, const std::string& with) {
  std::size_t begin = 0;
  for (int k = 1; k < line; ++k) begin = text.find('\n', begin) + 1;
  const std::size_t end = text.find('\n', begin);
  const std::size_t start = last ? text.rfind(' ', end) + 1 : begin;
  const std::size_t stop = last ? end : text.find(' ', begin);
  return text.replace(start, stop - start, with);
}

/// The end of one whole run: its console lines (without CR LF), its status
/// and the results file it left.
struct RunEnd {
  std::string console;
  int status = -1;
  std::string results;
};

/// Runs the fit-only case's answers on the given files, all kept in a fresh
/// folder through the run's path map.
RunEnd run_on(const std::string& traits, const std::string& abundance) {
  const TempFolder dir("bad");
  std::ofstream(dir / "traits.txt", std::ios::binary) << traits;
  std::ofstream(dir / "abund.txt", std::ios::binary) << abundance;

  ScriptedConsole screen(slurp(kCase / "answers.txt"));
  rundriver::ConsoleDialogue dialogue(screen.console);
  rundriver::RunSettings settings;
  settings.map_path = [&dir](const std::string& name) { return (dir / name).string(); };
  RunEnd end;
  end.status = rundriver::run(screen.console, dialogue, settings);
  end.console = replaced(screen.out.str(), "\r\n", "\n");
  end.results = slurp(dir / "results.txt");
  return end;
}

TEST(Run, SpreadsheetMistakesEndWithTheirLine) {
  const std::string traits = slurp(kCase / "traits.txt");
  const std::string abundance = slurp(kCase / "abund.txt");
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> edit_traits;
    std::function<std::string(const std::string&)> edit_abundance;
    std::string line;  // shown on the console (the last line, for an error line)
    int status;
  };
  const auto same = [](const std::string& text) { return text; };
  const auto first_value_of_line_2 = [](const std::string& with) {
    return [with](const std::string& text) { return with_value(text, 2, false, with); };
  };
  const auto last_value_of_line_3 = [](const std::string& with) {
    return [with](const std::string& text) { return with_value(text, 3, true, with); };
  };
  const std::string kIO07 = "*ERR* IO-07 bad character in input field";
  const Case cases[] = {
      {"header line of trait names starting with T",
       [](const std::string& text) { return "Trait1 Trait2 Trait3\n" + text; }, same,
       "*ERR* IO-11 input item does not match the data type of list variable", 1},
      {"header line of other names",
       [](const std::string& text) { return "height mass seeds\n" + text; }, same, kIO07, 1},
      {"UTF-8 byte-order mark", [](const std::string& text) { return "\xef\xbb\xbf" + text; }, same,
       kIO07, 1},
      {"NA for a missing value", first_value_of_line_2("NA"), same, kIO07, 1},
      {"semicolons between the values",
       [](const std::string& text) { return replaced(text, " ", ";"); }, same, kIO07, 1},
      {"decimal commas: 0,49 is two values, the third and later are dropped",
       [](const std::string& text) { return replaced(text, ".", ","); }, same,
       "  0.00  49.00   4.00", 0},
      {"trait value beyond single precision", first_value_of_line_2("1e39"), same,
       "*ERR* IO-38 range exceeded converting character data to floating-point", 1},
      {"prior beyond double precision", same, last_value_of_line_3("1e309"),
       "*ERR* IO-38 range exceeded converting character data to floating-point", 1},
      {"trait value whose square overflows: the scaled column is all 0",
       first_value_of_line_2("1e30"), same, "ERROR in CA:", 1},
      {"negative prior", same, last_value_of_line_3("-0.5"),
       "*ERR* LI-01 argument must be greater than zero", 1},
      {"abundance line without its prior", same, last_value_of_line_3(""),
       "*ERR* MT-07 abundance file abund.txt has 47 lines where 12 states in 4 quadrats need 48",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunEnd end = run_on(c.edit_traits(traits), c.edit_abundance(abundance));
    EXPECT_EQ(end.status, c.status);
    if (c.line.starts_with("*ERR*")) {
      EXPECT_TRUE(end.console.ends_with("\n" + c.line + "\n")) << end.console;
    } else {
      EXPECT_NE(end.console.find("\n" + c.line + "\n"), std::string::npos) << end.console;
    }
  }
}

// Windows line ends, blank lines, tabs, leading blanks, text after the last
// value of a line and a last line without a line end change nothing.
TEST(Run, ReadsLayoutVariantsAsThePlainData) {
  const std::string traits = slurp(kCase / "traits.txt");
  const std::string abundance = slurp(kCase / "abund.txt");
  std::string variant_traits = replaced(replaced(traits, "\n", "\r\n\r\n"), " ", "\t");
  variant_traits.resize(variant_traits.size() - 4);
  const std::string variant_abundance = "  " + replaced(abundance, "\n", " per quadrat\r\n  ");
  const RunEnd end = run_on(variant_traits, variant_abundance);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.results, slurp(kCase / "expected" / "results.txt"));
}

}  // namespace
