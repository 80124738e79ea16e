#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace manual {

/// `text` as roff text: backslashes and hyphens escaped (a hyphen as the
/// minus that man pages show in options), a line starting with a period or
/// an apostrophe guarded so that it is no request, characters beyond ASCII
/// as their Unicode escapes.
std::string roff_text(std::string_view text);

/// What a manual page shows beside its command line.
struct ManualText {
  std::string version;  ///< "maxtrait 1.1.0", in the page's footer
  /// Sections after the options and examples, titles upper case; their
  /// text is plain, a blank line between paragraphs.
  std::vector<std::pair<std::string, std::string>> sections;
};

/// The manual page, in section 1, of the program `app` parses: its name and
/// what it does (the description's first sentence), a synopsis of every
/// command, the description, the program's own options, each command with
/// its options by group, their value names, defaults and help, and its
/// example, the program's example, then `text`'s sections.
std::string roff_manual(const CLI::App& app, const ManualText& text);

}  // namespace manual
