#include "manual/manual.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include <CLI/CLI.hpp>

namespace manual {
namespace {

/// The Unicode code point of the UTF-8 sequence at `text[i]`, and its
/// length; a byte that starts no valid sequence is taken as the code point
/// of its value (its Latin-1 character).
std::pair<std::uint32_t, std::size_t> code_point(std::string_view text, std::size_t i) {
  const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const std::size_t length = lead >= 0xF8   ? 1
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC0 ? 2
                                            : 1;
  if (length == 1 || i + length > text.size()) return {lead, 1};
  std::uint32_t point = lead & (0x7FU >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0U) != 0x80U) return {lead, 1};
    point = (point << 6U) | (byte(i + k) & 0x3FU);
  }
  return {point, length};
}

/// `name` in bold and `value` in italics, as a synopsis and an option's
/// heading show them.
std::string bold(std::string_view name) { return "\\fB" + roff_text(name) + "\\fR"; }
std::string italic(std::string_view value) { return "\\fI" + roff_text(value) + "\\fR"; }

/// Whether `option` shows in the help of the command it belongs to: its
/// own help flag aside, which the program's options describe once.
bool shown(const CLI::App& command, const CLI::Option* option) {
  return !option->get_group().empty() && option != command.get_help_ptr();
}

/// An option's value as the synopsis and its heading show it: "FILE",
/// "DIR..." for a list; nothing for a flag.
std::string value_text(const CLI::Option& option) {
  if (option.get_type_size() == 0 || option.get_type_name().empty()) return {};
  std::string value = italic(option.get_type_name());
  if (option.get_expected_max() == CLI::detail::expected_max_vector_size) value += "...";
  return value;
}

/// An option's heading: its names, `between` them, and its value.
std::string heading(const CLI::Option& option, std::string_view between = ", ") {
  if (!option.nonpositional()) return value_text(option);
  std::string names;
  for (const std::string& name : option.get_snames()) {
    names += (names.empty() ? "" : std::string(between)) + bold("-" + name);
  }
  for (const std::string& name : option.get_lnames()) {
    names += (names.empty() ? "" : std::string(between)) + bold("--" + name);
  }
  const std::string value = value_text(option);
  return names + (value.empty() ? "" : " " + value);
}

/// The paragraph that describes `option`: its help, its default and
/// whether it is required.
std::string description(const CLI::Option& option) {
  std::string text = option.get_description();
  if (!option.get_default_str().empty()) text += " [default: " + option.get_default_str() + "]";
  if (option.get_required()) text += " (required)";
  return roff_text(text);
}

void write_options(std::ostream& page, const std::vector<const CLI::Option*>& options) {
  for (const CLI::Option* option : options) {
    page << ".TP\n" << heading(*option) << '\n' << description(*option) << '\n';
  }
}

/// A command's options, the positional ones first, then by group in the
/// order of their first option.
void write_command_options(std::ostream& page, const CLI::App& command) {
  std::vector<const CLI::Option*> positionals;
  std::vector<std::string> groups;
  for (const CLI::Option* option : command.get_options()) {
    if (!shown(command, option)) continue;
    if (option->nonpositional()) {
      if (std::find(groups.begin(), groups.end(), option->get_group()) == groups.end()) {
        groups.push_back(option->get_group());
      }
    } else {
      positionals.push_back(option);
    }
  }
  write_options(page, positionals);
  for (const std::string& group : groups) {
    page << ".PP\n\\fI" << roff_text(group) << "\\fR\n";
    write_options(page, command.get_options([&](const CLI::Option* option) {
      return shown(command, option) && option->nonpositional() && option->get_group() == group;
    }));
  }
}

/// A command's synopsis: its required options with their values, then the
/// others as [options], then its positional arguments.
std::string synopsis(const CLI::App& program, const CLI::App& command) {
  std::string line = bold(program.get_name() + " " + command.get_name());
  bool optional = false;
  std::string positionals;
  for (const CLI::Option* option : command.get_options()) {
    if (!shown(command, option)) continue;
    if (!option->nonpositional()) {
      const std::string value = value_text(*option);
      positionals += " " + (option->get_required() ? value : "[" + value + "]");
    } else if (option->get_required()) {
      line += " " + heading(*option);
    } else {
      optional = true;
    }
  }
  return line + (optional ? " [" + italic("options") + "]" : "") + positionals;
}

/// Help text of several lines (a footer): lines at the margin as
/// paragraphs, indented ones as they are, less the indent of their first
/// (an example's command lines).
void write_block(std::ostream& page, std::string_view text) {
  std::size_t indent = 0;  // of the literal lines being written; 0: none
  bool in_text = false;    // within a paragraph of lines at the margin
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t blanks = std::min(line.find_first_not_of(' '), line.size());
    if (indent > 0 && (blanks == 0 || blanks == line.size())) {
      page << ".fi\n.RE\n";
      indent = 0;
    }
    if (blanks == line.size()) {
      in_text = false;
    } else if (blanks == 0) {
      if (!in_text) page << ".PP\n";
      page << roff_text(line) << '\n';
      in_text = true;
    } else {
      if (indent == 0) {
        page << (in_text ? "" : ".PP\n") << ".RS\n.nf\n";
        indent = blanks;
      }
      page << roff_text(line.substr(std::min(blanks, indent))) << '\n';
      in_text = false;
    }
  }
  if (indent > 0) page << ".fi\n.RE\n";
}

/// Plain paragraphs, a blank line between them.
void write_paragraphs(std::ostream& page, std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\n\n", start);
    const std::string_view paragraph =
        text.substr(start, end == std::string_view::npos ? end : end - start);
    if (start > 0) page << ".PP\n";
    page << roff_text(paragraph) << '\n';
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
}

}  // namespace

std::string roff_text(std::string_view text) {
  std::string roff;
  bool line_start = true;
  for (std::size_t i = 0; i < text.size();) {
    const auto [point, length] = code_point(text, i);
    if (line_start && (point == '.' || point == '\'')) roff += "\\&";
    if (point == '\\') {
      roff += "\\e";
    } else if (point == '-') {
      roff += "\\-";
    } else if (point < 0x80) {
      roff += static_cast<char>(point);
    } else {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\[u%04X]", static_cast<unsigned>(point));
      roff += escape;
    }
    line_start = point == '\n';
    i += length;
  }
  return roff;
}

std::string roff_manual(const CLI::App& app, const ManualText& text) {
  std::ostringstream page;
  const std::string& name = app.get_name();
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  page << ".TH " << roff_text(upper) << " 1 \"\" \"" << roff_text(text.version)
       << "\" \"User Commands\"\n";

  std::string summary = app.get_description();
  summary = summary.substr(0, summary.find(". "));
  if (summary.starts_with(name + " ")) summary = summary.substr(name.size() + 1);
  page << ".SH NAME\n" << roff_text(name) << " \\- " << roff_text(summary) << '\n';

  const std::vector<const CLI::App*> commands =
      app.get_subcommands([](const CLI::App* command) { return !command->get_group().empty(); });
  page << ".SH SYNOPSIS\n" << bold(name) << '\n';
  for (const CLI::App* command : commands) {
    page << ".br\n" << synopsis(app, *command) << '\n';
  }
  std::string own;
  for (const CLI::Option* option : app.get_options()) {
    if (!option->get_group().empty()) own += (own.empty() ? "" : " | ") + heading(*option, " | ");
  }
  page << ".br\n" << bold(name) << ' ' << own << '\n';

  page << ".SH DESCRIPTION\n" << roff_text(app.get_description()) << '\n';
  page << ".SH OPTIONS\n";
  write_options(page, app.get_options(
                          [](const CLI::Option* option) { return !option->get_group().empty(); }));

  page << ".SH COMMANDS\n";
  for (const CLI::App* command : commands) {
    page << ".SS \"" << roff_text(name + " " + command->get_name()) << "\"\n"
         << roff_text(command->get_description()) << '\n';
    write_command_options(page, *command);
    if (!command->get_footer().empty()) write_block(page, command->get_footer());
  }
  if (!app.get_footer().empty()) {
    page << ".SH EXAMPLES\n";
    write_block(page, app.get_footer());
  }
  for (const auto& [title, body] : text.sections) {
    page << ".SH " << roff_text(title) << '\n';
    write_paragraphs(page, body);
  }
  return page.str();
}

}  // namespace manual
