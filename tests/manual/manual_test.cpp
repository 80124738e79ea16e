// The manual page maxtrait(1): roff text that shows what it was given, and
// a page that holds every option, default and example of the help of the
// program and of each of its commands.
#include "manual/manual.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch/command_line.h"

namespace {

// A backslash becomes \e and a hyphen \-. A period or apostrophe gets \& in front only at the
// start of a line, where roff would read a request; in mid-line it stays as it is. UTF-8 sequences
// become one code point, as E2 80 93 gives u2013, while bytes that form no whole sequence are
// written out one by one.
TEST(RoffText, EscapesWhatRoffWouldTakeAsMarkup) {
  const struct {
    const char* text;
    const char* roff;
  } cases[] = {
      {"--out DIR", "\\-\\-out DIR"},
      {"a \\ continued", "a \\e continued"},
      {".csv first\n'quoted' next", "\\&.csv first\n\\&'quoted' next"},
      {"mid. line's", "mid. line's"},
      {"1\xC2\xB5m \xE2\x80\x93 x", "1\\[u00B5]m \\[u2013] x"},
      {"cut \xE2\x80", "cut \\[u00E2]\\[u0080]"},
      {"\xFF\x80\x80\x80", "\\[u00FF]\\[u0080]\\[u0080]\\[u0080]"},
  };
  for (const auto& c : cases) EXPECT_EQ(manual::roff_text(c.text), c.roff) << c.text;
}

/// An option as a help text lists it.
struct HelpOption {
  std::string names;  ///< "-h,--help", "--traits", or a positional's name
  std::string value;  ///< its value's name, empty for a flag
  bool list = false;  ///< takes several values
  // What follows the '=' in the value's word, empty if there is no '='.
  std::string default_value;
  bool required = false;
  std::string description;
};

/// The options of a CLI11 help text, and the lines of its example.
struct Help {
  std::vector<HelpOption> options;
  // Lines without their first two characters; any deeper indentation is kept.
  std::vector<std::string> example;
};

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> list;
  for (std::string word; in >> word;) list.push_back(word);
  return list;
}

// Reads the help line by line, using indentation to tell headings from content. A line without
// indentation is a heading and selects how the lines below it are read; an indented one is an
// example line, the description of the option before it, or a new option.
Help read_help(const std::string& text) {
  Help help;
  std::istringstream lines(text);
  bool positionals = false;
  bool example = false;
  // Set when an option's head fills its line, so that the next line with content is its
  // description.
  bool description_due = false;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    const std::string content = line.substr(indent);
    if (indent == 0) {
      // Both flags are set anew at each heading, so any other heading ends the positionals or the
      // example.
      positionals = content == "Positionals:";
      example = content == "Example:";
      continue;
    }
    if (example) {
      help.example.push_back(line.substr(2));
    } else if (description_due) {
      // The option is already in the list, without its description, so it is the last one there.
      help.options.back().description = content;
      description_due = false;
    } else if (content.starts_with('-') || positionals) {
      // Two blanks end the head and begin the description. Without them gap is npos and the
      // substring is the whole line.
      const std::size_t gap = content.find("  ");
      std::vector<std::string> head = words(content.substr(0, gap));
      HelpOption option;
      option.names = head[0];
      // next is the first word of the head not yet used. "--level NUM=3 REQUIRED" gives the value
      // NUM, the default 3 and then required; each look at head[next] checks the size first, as a
      // flag may have nothing but its name.
      std::size_t next = 1;
      if (positionals) option.value = head[next++];
      option.list = next < head.size() && head[next] == "...";
      if (!positionals && next < head.size() && head[next] != "REQUIRED") {
        const std::string& value = head[next++];
        // With no '=' in the word, find returns npos and the whole word is the value's name.
        option.value = value.substr(0, value.find('='));
        if (value.find('=') != std::string::npos)
          option.default_value = value.substr(value.find('=') + 1);
      }
      option.required = next < head.size() && head[next] == "REQUIRED";
      if (gap == std::string::npos) {
        description_due = true;
      } else {
        option.description = content.substr(content.find_first_not_of(' ', gap));
      }
      help.options.push_back(option);
    }
  }
  return help;
}

/// How the manual page heads `option`: bold names, the value in italics.
std::string page_heading(const HelpOption& option, bool positional) {
  // A positional is headed by its value's name alone. The font escapes are added outside
  // roff_text, which would turn their backslashes into \e.
  if (positional)
    return "\\fI" + manual::roff_text(option.value) + "\\fR" + (option.list ? "..." : "");
  std::string heading;
  std::istringstream names(option.names);
  // "-h,--help" becomes "\fB\-h\fR, \fB\-\-help\fR": each name is bold by itself and the comma
  // between them is not.
  for (std::string name; std::getline(names, name, ',');) {
    heading += (heading.empty() ? "" : ", ") + ("\\fB" + manual::roff_text(name) + "\\fR");
  }
  if (!option.value.empty()) heading += " \\fI" + manual::roff_text(option.value) + "\\fR";
  return heading;
}

// Rebuilds from each help text the entries the page should hold and looks for them word for word,
// so an option whose help changes without the page fails here.
TEST(ManualPage, HoldsEveryOptionDefaultAndExampleOfTheHelp) {
  const batch::VersionInfo version{"9.8.7", "abc123def456", "AVX2"};
  const std::string page = batch::manual_page(version);
  EXPECT_TRUE(page.starts_with(".TH MAXTRAIT 1 \"\" \"maxtrait 9.8.7\" \"User Commands\"\n"))
      << page.substr(0, 80);
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "EXAMPLES",
                              "EXIT STATUS", "ENVIRONMENT"}) {
    // The line break in front makes sure the request starts a line, where roff takes it as one.
    EXPECT_NE(page.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
  }
  for (const char* command : {"fit", "test", "report", "merge"}) {
    EXPECT_NE(page.find(std::string(".SS \"maxtrait ") + command + "\"\n"), std::string::npos)
        << command;
    EXPECT_NE(page.find(std::string("\\fBmaxtrait ") + command + "\\fR"), std::string::npos)
        << "synopsis of " << command;
  }

  std::size_t options = 0;
  // The first line asks for the program's own help, the others for that of each command.
  for (const std::vector<std::string>& line : {std::vector<std::string>{"--help"},
                                               {"fit", "--help"},
                                               {"test", "--help"},
                                               {"report", "--help"},
                                               {"merge", "--help"}}) {
    std::vector<std::string> arguments{"maxtrait"};
    arguments.insert(arguments.end(), line.begin(), line.end());
    const batch::ParsedCommandLine parsed = batch::parse_command_line(arguments, version);
    const Help help = read_help(parsed.standard_output);
    // With no options read, the loop below would pass without checking anything.
    ASSERT_FALSE(help.options.empty()) << parsed.standard_output;
    for (const HelpOption& option : help.options) {
      ++options;
      const bool positional = !option.names.starts_with('-');
      std::string description = option.description;
      // The default comes before the required mark, as the page must have them in this order to
      // match.
      if (!option.default_value.empty()) description += " [default: " + option.default_value + "]";
      if (option.required) description += " (required)";
      // Heading and description are searched as one piece, so a right description under the wrong
      // option does not count.
      const std::string entry =
          ".TP\n" + page_heading(option, positional) + "\n" + manual::roff_text(description) + "\n";
      EXPECT_NE(page.find(entry), std::string::npos) << "in the help of " << line[0] << ":\n"
                                                     << entry;
    }
    for (const std::string& example : help.example) {
      const std::string text = manual::roff_text(example) + "\n";
      // Each example line must begin a line of the page, but may be followed by anything; their
      // order is not checked.
      EXPECT_NE(page.find(std::string("\n").append(text)), std::string::npos)
          << "in the help of " << line[0] << ": " << example;
    }
  }
  // Guards against read_help quietly missing options. An option is counted once for every help
  // text that lists it.
  EXPECT_GT(options, 60U);
}

}  // namespace
