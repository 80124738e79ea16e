#pragma once

#include <optional>
#include <string>

#include "batch/command_line.h"
#include "input/trait_sets.h"
#include "rundriver/answers.h"

namespace batch {

class Diagnostics;

/// The trait sets a command line names.
input::TraitSets trait_sets_of(const BatchOptions& options);

/// The answers of a batch run, all known beforehand: the run never waits,
/// and what the dialogue would pause on becomes a warning.
class BatchAnswers final : public rundriver::Answers {
 public:
  /// No observed-predicted file without its name.
  BatchAnswers(const BatchOptions& options, std::string results_file,
               std::optional<std::string> observed_predicted_file, Diagnostics& diagnostics)
      : options_(options),
        results_file_(std::move(results_file)),
        observed_predicted_file_(std::move(observed_predicted_file)),
        diagnostics_(diagnostics) {}

  void opening() override {}
  std::string results_file_name() override { return results_file_; }
  std::string trait_file_name() override { return options_.traits_file; }
  std::int32_t trait_count() override { return options_.trait_count; }
  input::TraitSets trait_sets(const input::TraitMatrix&) override {
    return trait_sets_of(options_);
  }
  std::string abundance_file_name() override { return abundance_input(options_); }
  std::int32_t quadrat_count() override;
  float tolerance() override { return options_.tolerance; }
  bool fit_only() override { return options_.command == Command::fit; }
  std::optional<std::string> observed_predicted_file_name(bool) override {
    return observed_predicted_file_;
  }
  void options_done() override {}
  std::int32_t permutation_runs() override { return options_.runs; }
  /// Nobody waits; a run of equal notices before it ends here.
  void pause(std::string_view) override { end_repeats(); }
  /// A warning; the same notice again at once (the incomplete beta's, for
  /// every limit of a large number of runs) is only counted, and said once
  /// at the next pause or other notice.
  void notice(std::string_view text, std::string_view) override;

 private:
  const BatchOptions& options_;
  std::string results_file_;
  std::optional<std::string> observed_predicted_file_;
  void end_repeats();

  Diagnostics& diagnostics_;
  std::string last_notice_;
  long repeats_ = 0;
};

}  // namespace batch
