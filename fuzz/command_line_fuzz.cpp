// The batch command line from arbitrary bytes: the input split at NUL bytes
// is the argument list after the program name. Every list is either a run's
// checked options, or help, the version or one error line and the usage
// line with status 2; the parser never throws.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/command_line.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments{"maxtrait"};
  std::string current;
  for (const char c : harness::text_of(data, size)) {
    if (c == '\0') {
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  arguments.push_back(current);

  const batch::ParsedCommandLine parsed =
      batch::parse_command_line(arguments, {"0.0.0", "fuzz", "baseline"});
  if (parsed.options) {
    const batch::BatchOptions& o = *parsed.options;
    if (parsed.status != 0 || !parsed.standard_error.empty()) harness::fault();
    // The rules of the answers hold for every option a run receives.
    if (o.trait_count < 1 || o.trait_count > 30 || o.test.empty()) harness::fault();
    if (o.test.size() + o.given.size() > 30 || o.tolerance >= 1.0F) harness::fault();
    for (const auto* list : {&o.test, &o.given}) {
      for (const std::int32_t c : *list) {
        if (c < 1 || c > o.trait_count) harness::fault();
      }
    }
    if (o.runs < 1 || o.seed > -1 || o.max_passes < 1) harness::fault();
    if (o.arguments != arguments) harness::fault();
    return 0;
  }
  if (parsed.status == 0) {
    if (parsed.standard_output.empty() || !parsed.standard_error.empty()) harness::fault();
    return 0;
  }
  // One line saying what is allowed, then the usage line.
  const std::string usage = batch::usage_line() + "\n";
  const std::string& err = parsed.standard_error;
  if (parsed.status != 2 || err.rfind("maxtrait: ", 0) != 0 || err.size() <= usage.size() ||
      err.compare(err.size() - usage.size(), usage.size(), usage) != 0 ||
      err.find('\n') != err.size() - usage.size() - 1) {
    harness::fault();
  }
  return 0;
}
