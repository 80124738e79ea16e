#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

/// The two batch commands: the observed fit alone, or with the permutation test.
enum class Command : std::uint8_t { fit, test };

/// When progress is shown on standard error.
enum class ProgressMode : std::uint8_t {
  automatic,  ///< a bar on a terminal, lines at every tenth of the work elsewhere
  always,     ///< as automatic, even with --quiet
  never,
};

/// Everything a batch command line says, checked against the rules of the
/// dialogue's answers (but for those that need the data).
struct BatchOptions {
  Command command = Command::fit;
  std::string traits_file;
  std::int32_t trait_count = 0;
  std::string abundance_file;
  std::optional<std::int32_t> quadrats;  ///< none: every line, Q the quadrats found
  std::vector<std::int32_t> test;        ///< trait numbers from 1, in the order given
  std::vector<std::int32_t> given;
  float tolerance = 1e-8F;
  std::int32_t max_passes = 100000;
  std::int32_t runs = 999;              ///< test only
  std::int32_t seed = -1;               ///< test only
  std::optional<std::int32_t> threads;  ///< none: MAXTRAIT_THREADS, else every core
  std::string out;
  bool overwrite = false;
  bool quiet = false;
  ProgressMode progress = ProgressMode::automatic;
  /// The command line as given, the program name first.
  std::vector<std::string> arguments;
};

/// What the build knows of itself, for --version.
struct VersionInfo {
  std::string version;
  std::string commit;
  std::string instruction_set;
};

/// What a command line asks for: a batch run, or a text and a status to end
/// with (help, version, or an error line followed by the usage line).
struct ParsedCommandLine {
  std::optional<BatchOptions> options;
  int status = 0;
  std::string standard_output;
  std::string standard_error;
};

/// Parses `arguments` (the program name first). Never throws for any
/// argument list: a malformed one comes back as status 2 and its lines.
ParsedCommandLine parse_command_line(std::span<const std::string> arguments,
                                     const VersionInfo& version);

/// `text` fit for one line of a message: control characters written as
/// escapes (\n, \t, \x1b), everything else as it is.
std::string printable(std::string_view text);

/// The one-line usage of the batch commands.
std::string usage_line();

}  // namespace batch
