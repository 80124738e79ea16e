// The whole run, from the opening question to its end, driven by arbitrary
// bytes: the console answers, the trait matrix file and the abundance file,
// in that order, separated by NUL bytes. A part that is missing leaves its
// file missing; names typed at the console must find the files as
// "traits.txt" and "abund.txt".
//
// Each run is kept short: at most 20 permutation runs, at most 100 passes of
// a fit, and an abundance file of at most 256 lines (so S x Q is at most 256
// wherever a fit starts). The run takes place in a fresh folder, and every
// file name, once looked up in the environment, leads to a file in it.
// After the run the input files must be unchanged and every file in the
// folder must hold complete lines only.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "rundriver/answers.h"
#include "rundriver/console_dialogue.h"
#include "rundriver/run.h"
#include "textio/console.h"
#include "textio/line_sources.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kMaxPermutationRuns = 20;
constexpr std::int32_t kIterationCap = 100;
constexpr std::size_t kMaxAbundanceLines = 256;

/// The console dialogue with the number of permutation runs capped.
class CappedAnswers final : public rundriver::Answers {
 public:
  explicit CappedAnswers(textio::Console& console) : dialogue_(console) {}

  void opening() override { dialogue_.opening(); }
  std::string results_file_name() override { return dialogue_.results_file_name(); }
  std::string trait_file_name() override { return dialogue_.trait_file_name(); }
  std::int32_t trait_count() override { return dialogue_.trait_count(); }
  input::TraitSets trait_sets(const input::TraitMatrix& traits) override {
    return dialogue_.trait_sets(traits);
  }
  std::string abundance_file_name() override { return dialogue_.abundance_file_name(); }
  std::int32_t quadrat_count() override { return dialogue_.quadrat_count(); }
  float tolerance() override { return dialogue_.tolerance(); }
  bool fit_only() override { return dialogue_.fit_only(); }
  std::optional<std::string> observed_predicted_file_name(bool fit_only) override {
    return dialogue_.observed_predicted_file_name(fit_only);
  }
  void options_done() override { dialogue_.options_done(); }
  std::int32_t permutation_runs() override {
    return std::min(dialogue_.permutation_runs(), kMaxPermutationRuns);
  }
  void pause(std::string_view message) override { dialogue_.pause(message); }
  void notice(std::string_view text, std::string_view prompt) override {
    dialogue_.notice(text, prompt);
  }

 private:
  rundriver::ConsoleDialogue dialogue_;
};

/// A file name that stays inside one folder: no separator, never "." or "..".
std::string folder_entry(const std::string& name) {
  std::string entry = "f-";
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    entry += plain ? c : '_';
  }
  return entry;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A fresh folder, removed with everything in it at the end of the run.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "maxtrait-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) harness::fault();
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

/// The next part of the input, up to a NUL byte or the end; nothing once the
/// input is used up.
std::optional<std::string_view> next_part(std::string_view& rest, bool& more) {
  if (!more) return std::nullopt;
  const std::size_t end = rest.find('\0');
  const std::string_view part = rest.substr(0, end);
  more = end != std::string_view::npos;
  rest = more ? rest.substr(end + 1) : std::string_view();
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = harness::text_of(data, size);
  std::string_view rest = bytes;
  bool more = true;
  const std::string_view answers = *next_part(rest, more);
  const std::optional<std::string_view> traits = next_part(rest, more);
  const std::optional<std::string_view> abundance = next_part(rest, more);
  if (abundance && static_cast<std::size_t>(std::count(abundance->begin(), abundance->end(),
                                                       '\n')) >= kMaxAbundanceLines) {
    return 0;
  }

  const ScratchFolder folder;
  if (traits) {
    std::ofstream(folder.path() / folder_entry("traits.txt"), std::ios::binary) << *traits;
  }
  if (abundance) {
    std::ofstream(folder.path() / folder_entry("abund.txt"), std::ios::binary) << *abundance;
  }
  std::map<fs::path, std::string> before;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    before[entry.path()] = slurp(entry.path());
  }

  textio::MemorySource typed(std::string(answers), textio::SourceKind::console);
  std::ostringstream screen;
  textio::Console console(typed, screen);
  CappedAnswers capped(console);
  rundriver::RunSettings settings;
  settings.execution.iteration_cap = kIterationCap;
  // Files are named in a fixed order: results, trait matrix, abundance,
  // observed-predicted.
  std::vector<fs::path> named;
  settings.map_path = [&folder, &named](const std::string& name) {
    named.push_back(folder.path() / folder_entry(name));
    return named.back().string();
  };
  const int status = rundriver::run(console, capped, settings);
  if (status != runtime::kExitOk && status != runtime::kExitFailed) harness::fault();

  // The input files of this run are left as they were, and a missing one
  // is not created (unless it is the results file, named before them);
  // every other file holds complete lines only.
  for (std::size_t input = 1; input <= 2 && input < named.size(); ++input) {
    const auto found = before.find(named[input]);
    if (found != before.end()) {
      if (slurp(named[input]) != found->second) harness::fault();
    } else if (fs::exists(named[input]) && named[input] != named[0]) {
      harness::fault();
    }
  }
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    const std::string contents = slurp(entry.path());
    const auto found = before.find(entry.path());
    if (found != before.end() && found->second == contents) continue;
    if (!contents.empty() && !contents.ends_with("\r\n")) harness::fault();
  }
  return 0;
}
