#include "rundriver/trait_set_dialogue.h"

#include <span>
#include <string>
#include <string_view>

#include "textio/console.h"
#include "textio/dialogue.h"

namespace rundriver {
namespace {

constexpr std::string_view kSignificancePrompt[] = {
    "Now you must choose those traits that are in the model",
    "but for which you do not want a test of significance",
    "(i.e. the conditioning traits), and those traits in",
    "the model for which you do wat a test of significance.",
    "How many of these traits (at least one) do you want",
    "to test for significance?",
    "Choosing all traits for signficance and none for",
    "conditioning is a test of the full model.",
    "Choosing only 1 trait is a test of significance for",
    "only this trait, conditioned on the others.",
    ".......",
    "How many traits are in the set used for the SIGNIFICANCE",
    "test?",
};
constexpr std::string_view kSignificanceColumns[] = {
    "Enter the column numbers of the trait, or traits,for",
    "which you want to perform a significance test.  Enter",
    "one number per line followed by ENTER",
    " ",
};
constexpr std::string_view kConditioningPrompt[] = {
    "Now, how many traits are in the set used for CONDITIONING",
    "(i.e. traits in the model that are not tested)?",
    "Enter 0 if you want to test all traits, with none being",
    "conditioning traits.",
};
constexpr std::string_view kConditioningColumns[] = {
    "Enter the column numbers of the trait, or traits,that are",
    "in the conditioning set.  Enter one number per line",
    "followed by ENTER",
    " ",
};

// One read per column number, so the numbers are typed one per line.
void ask_columns(textio::Console& console, std::int32_t n, std::int32_t T,
                 const input::UsableTraits& usable,
                 std::array<std::int32_t, cap::kMaxTraits>& columns) {
  const std::string refusal = "Please enter the column number of a trait from 1 to " +
                              std::to_string(T) + " whose values are not all equal.";
  const auto allowed = [&](std::int32_t column) {
    return column >= 1 && column <= T && usable[column - 1];
  };
  for (std::int32_t k = 0; k < n; ++k) columns[k] = textio::ask_int(console, allowed, refusal);
}

}  // namespace

input::TraitSets ask_trait_sets(textio::Console& console, const input::TraitMatrix& matrix) {
  const input::UsableTraits usable = input::usable_traits(matrix);
  input::TraitSets sets;
  textio::show_lines(console, kSignificancePrompt);
  sets.n_sig = textio::ask_int(
      console, [](std::int32_t n) { return n >= 1 && n <= cap::kMaxTraits; },
      "Please enter a whole number from 1 to 30.");
  textio::blanklines(console, 5);
  textio::show_lines(console, kSignificanceColumns);
  ask_columns(console, sets.n_sig, matrix.T, usable, sets.sig_traits);

  textio::blanklines(console, 10);
  textio::show_lines(console, kConditioningPrompt);
  // The model table has 30 columns for both sets together.
  const std::int32_t room = cap::kMaxTraits - sets.n_sig;
  const std::int32_t n_cond = textio::ask_int(
      console, [room](std::int32_t n) { return n <= room; },
      "Please enter a whole number from 0 to " + std::to_string(room) +
          ", as the two sets together hold at most 30 traits.");
  sets.n_cond = n_cond > 0 ? n_cond : 0;
  if (sets.n_cond > 0) {
    textio::show_lines(console, kConditioningColumns);
    ask_columns(console, sets.n_cond, matrix.T, usable, sets.cond_traits);
  }
  return sets;
}

}  // namespace rundriver
