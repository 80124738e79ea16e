/*
 * Turns the parsed command line into answers for the run and folds immediately repeated notices
 * into one counted warning. The first notice is warned at once; its repeats only raise a counter,
 * which the next different notice or pause reports.
 */
#include "batch/batch_answers.h"

#include <algorithm>

#include "batch/diagnostics.h"
#include "input/abundance.h"

namespace batch {

input::TraitSets trait_sets_of(const BatchOptions& options) {
  // The command line was checked: at most 30 traits in the two sets.
  input::TraitSets sets;
  sets.n_sig = static_cast<std::int32_t>(options.test.size());
  sets.n_cond = static_cast<std::int32_t>(options.given.size());
  std::copy(options.test.begin(), options.test.end(), sets.sig_traits.begin());
  std::copy(options.given.begin(), options.given.end(), sets.cond_traits.begin());
  return sets;
}

std::int32_t BatchAnswers::quadrat_count() { return options_.quadrats.value_or(input::kEveryLine); }

void BatchAnswers::notice(std::string_view text, std::string_view) {
  if (!last_notice_.empty() && text == last_notice_) {
    ++repeats_;
    return;
  }
  // Must come before the assignment, since it prints the old text: A, A, A, B warns A, then "2
  // more times", then B.
  end_repeats();
  last_notice_ = text;
  diagnostics_.warn(last_notice_);
}

void BatchAnswers::end_repeats() {
  if (repeats_ > 0) {
    diagnostics_.warn("the warning \"" + last_notice_ + "\" came " + std::to_string(repeats_) +
                      (repeats_ == 1 ? " more time" : " more times"));
  }
  // Forgetting the text makes the same notice after a pause warn afresh.
  last_notice_.clear();
  repeats_ = 0;
}

}  // namespace batch
