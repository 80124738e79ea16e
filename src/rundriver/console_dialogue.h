#pragma once

#include "rundriver/answers.h"

namespace textio {
class Console;
}

namespace rundriver {

/// The interactive dialogue: every prompt with its blank lines, answer widths
/// and refusals, as the user sees it at the console.
class ConsoleDialogue : public Answers {
 public:
  explicit ConsoleDialogue(textio::Console& console) : console_(console) {}

  void opening() override;
  std::string results_file_name() override;
  std::string trait_file_name() override;
  std::int32_t trait_count() override;
  input::TraitSets trait_sets(const input::TraitMatrix& traits) override;
  std::string abundance_file_name() override;
  std::int32_t quadrat_count() override;
  float tolerance() override;
  bool fit_only() override;
  std::optional<std::string> observed_predicted_file_name(bool fit_only) override;
  void options_done() override;
  std::int32_t permutation_runs() override;
  /// Waits for ENTER at the console.
  void pause(std::string_view message) override;
  /// Waits for ENTER at the console with `prompt`; the text is already shown.
  void notice(std::string_view text, std::string_view prompt) override;

 private:
  textio::Console& console_;
};

}  // namespace rundriver
