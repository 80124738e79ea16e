/*
 * Asks which traits are tested for significance and which are conditioned on, and returns both
 * sets. For each set a prompt is shown, a size is read under a rule, and ask_columns then reads
 * that many column numbers. The significance size has to come first, because the rule for the
 * conditioning size is built from it.
 */
#include "rundriver/trait_set_dialogue.h"

#include <span>
#include <string>
#include <string_view>

#include "options/rules.h"
#include "rundriver/asking.h"
#include "textio/console.h"
#include "textio/dialogue.h"

// Verbatim: the prompts below are the program's own texts, typos included
// ("wat", "signficance", "traits,for", "traits,that"); scripts answer them,
// so they are never corrected.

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
void ask_columns(textio::Console& console, std::int32_t n, const options::Rule<std::int32_t>& rule,
                 std::array<std::int32_t, cap::kMaxTraits>& columns) {
  // `n` must not exceed cap::kMaxTraits, the length of `columns`; the size rules applied before
  // each call see to that. Entries from `n` on are left as they were.
  for (std::int32_t k = 0; k < n; ++k) columns[k] = ask(console, rule);
}

}  // namespace

input::TraitSets ask_trait_sets(textio::Console& console, const input::TraitMatrix& matrix) {
  // Default limits, since the caller passes none: the sizes are held to the capacities of the
  // tables, not to limits set for one run.
  const options::Limits limits;
  // One rule serves both sets. It is built from the usable traits of `matrix`, so the matrix must
  // already be scaled.
  const options::Rule<std::int32_t> column =
      options::column_rule(matrix.T, input::usable_traits(matrix));
  input::TraitSets sets;
  textio::show_lines(console, kSignificancePrompt);
  sets.n_sig = ask(console, options::significance_size_rule(limits));
  textio::blanklines(console, 5);
  textio::show_lines(console, kSignificanceColumns);
  ask_columns(console, sets.n_sig, column, sets.sig_traits);

  textio::blanklines(console, 10);
  textio::show_lines(console, kConditioningPrompt);
  const std::int32_t n_cond = ask(console, options::conditioning_size_rule(limits, sets.n_sig));
  // An accepted answer of -2 is stored as 0, so code that loops up to n_cond needs no test for a
  // negative size.
  sets.n_cond = n_cond > 0 ? n_cond : 0;
  // With an empty conditioning set the column prompt is skipped, and cond_traits keeps its initial
  // contents.
  if (sets.n_cond > 0) {
    textio::show_lines(console, kConditioningColumns);
    ask_columns(console, sets.n_cond, column, sets.cond_traits);
  }
  return sets;
}

}  // namespace rundriver
