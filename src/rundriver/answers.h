#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "input/trait_sets.h"

namespace input {
struct TraitMatrix;
}

namespace rundriver {

/// The choices a run needs, asked for one by one when the run reaches them
/// and in this order. The interactive dialogue is one source of answers; the
/// phases of a run never ask anything themselves.
class Answers {
 public:
  virtual ~Answers() = default;

  /// The opening of the run; may show the information screens, or end the run.
  virtual void opening() = 0;
  virtual std::string results_file_name() = 0;
  virtual std::string trait_file_name() = 0;
  /// Number of traits (columns) of the trait matrix file, 1 to 30.
  virtual std::int32_t trait_count() = 0;
  /// The significance and conditioning sets, chosen among the scaled traits.
  virtual input::TraitSets trait_sets(const input::TraitMatrix& traits) = 0;
  virtual std::string abundance_file_name() = 0;
  /// Number of quadrats the user expects in the abundance file, 1 to 10000.
  virtual std::int32_t quadrat_count() = 0;
  /// Convergence tolerance of every fit: finite and below 1.
  virtual float tolerance() = 0;
  /// True for a run that only fits the multipliers, without permutation test.
  virtual bool fit_only() = 0;
  /// The observed-predicted file name, if one is wanted. The dialogue offers
  /// the file in fit-only runs only.
  virtual std::optional<std::string> observed_predicted_file_name(bool fit_only) = 0;
  /// The run options are complete.
  virtual void options_done() = 0;
  /// Number of permutation runs, 1 or more.
  virtual std::int32_t permutation_runs() = 0;
  /// The run waits here, with `message` as its prompt, until whoever reads
  /// what the run shows is ready; a source with no one to wait for goes on.
  virtual void pause(std::string_view message) = 0;
  /// Something the user should know: the run waits with `prompt` as
  /// `pause` does; a source with no one to wait for passes `text` on as a
  /// warning instead.
  virtual void notice(std::string_view text, std::string_view prompt) = 0;
};

}  // namespace rundriver
