/*
 * Puts the questions of a run to the user at a console. Each method prints its blank lines and
 * prompt, reads one answer and returns it, and the console reference is the only thing the object
 * holds, so no answer is remembered between calls. Numbers go through ask with a rule from
 * options, which repeats the question until the value is allowed; yes/no questions go through
 * yes_test. The order of the questions is up to the caller, but some prompts refer to the one
 * before.
 */
#include "rundriver/console_dialogue.h"

#include <string_view>

#include "options/rules.h"
#include "rundriver/asking.h"
#include "rundriver/info_screens.h"
#include "rundriver/trait_set_dialogue.h"
#include "textio/console.h"
#include "textio/dialogue.h"
#include "textio/free_write.h"

// Verbatim: every prompt here is the program's own text ("Given the file
// name in which to save the results:"); scripts answer them, so they are
// never corrected. Only the refusal lines are this program's additions.

namespace rundriver {
// Declining the information goes straight on to the run; accepting it may end the run inside
// infoscreens, in which case this call does not return normally.
void ConsoleDialogue::opening() {
  textio::blanklines(console_, 10);
  textio::show_lines(console_, {"Do you want information on this program before continuing?"});
  if (textio::yes_test(textio::read_answer(console_, 10))) infoscreens(console_);
}

std::string ConsoleDialogue::results_file_name() {
  textio::blanklines(console_, 10);
  textio::show_lines(console_, {"Given the file name in which to save the results:"});
  return textio::read_file_name(console_);
}

std::string ConsoleDialogue::trait_file_name() {
  textio::blanklines(console_, 10);
  textio::show_lines(console_, {"Give the file name for the trait matrix"});
  return textio::read_file_name(console_);
}

// "This file" in the prompt is the trait matrix just named, so the call belongs right after
// trait_file_name.
std::int32_t ConsoleDialogue::trait_count() {
  textio::blanklines(console_, 10);
  textio::show_lines(console_, {"Give the total number of traits in this file"});
  // A default-constructed Limits supplies the bounds, so the range is kept in options and not
  // repeated here.
  std::int32_t T = ask(console_, options::trait_count_rule(options::Limits{}));
  textio::blanklines(console_, 10);
  return T;
}

input::TraitSets ConsoleDialogue::trait_sets(const input::TraitMatrix& traits) {
  return ask_trait_sets(console_, traits);
}

std::string ConsoleDialogue::abundance_file_name() {
  textio::blanklines(console_, 20);
  textio::show_lines(
      console_, {"Give the file name for relative abundances whose", "structure for each line is:",
                 "quadrat#   species#   relative-abundance   prior"});
  return textio::read_file_name(console_);
}

// No blank lines come first, because the question continues the dialogue of abundance_file_name
// and its "This file" means the file named there.
std::int32_t ConsoleDialogue::quadrat_count() {
  textio::show_lines(console_, {"This file contains how many quadrats?"});
  std::int32_t Q = ask(console_, options::quadrat_count_rule(options::Limits{}));
  textio::blanklines(console_, 5);
  return Q;
}

float ConsoleDialogue::tolerance() {
  textio::blanklines(console_, 10);
  textio::show_lines(
      console_, {"Give the tolerance level for the maxent fits.",
                 "This is the largest change in any probability value", "between two iterations.",
                 "A tight tolerance would be 1e-10 but will take long.",
                 "A looser tolerance is 1e-4 but will go more quickly."});
  // ask returns only once the rule accepts the value, so the blank lines below follow an accepted
  // answer and not a refused one.
  float tolerance = ask(console_, options::tolerance_rule());
  textio::blanklines(console_, 20);
  return tolerance;
}

bool ConsoleDialogue::fit_only() {
  textio::show_lines(console_, {"Do you only want to fit the lambda values for the model",
                                "WITHOUT conducting a permutation test of significance?"});
  return textio::yes_test(textio::read_answer(console_, 3));
}

// Without fit_only nothing is printed or read, so a script that answers the prompts must not
// supply a line for this question. A declined offer gives nullopt too, and the caller cannot tell
// the two cases apart.
std::optional<std::string> ConsoleDialogue::observed_predicted_file_name(bool fit_only) {
  if (!fit_only) return std::nullopt;
  textio::show_lines(
      console_, {"Do you also want to save the observed - predicted", "values to an output file?"});
  if (!textio::yes_test(textio::read_answer(console_, 3))) return std::nullopt;
  textio::show_lines(console_, {"Give the name of this second output file"});
  return textio::read_file_name(console_);
}

void ConsoleDialogue::options_done() { textio::blanklines(console_, 10); }

std::int32_t ConsoleDialogue::permutation_runs() {
  textio::show_lines(console_, {"Give number of permutation runs"});
  return ask(console_, options::permutation_runs_rule());
}

void ConsoleDialogue::pause(std::string_view message) { console_.pause(message); }

// The first argument is dropped, so a caller has to write the text to the console beforehand or
// pass it as the prompt as well.
void ConsoleDialogue::notice(std::string_view, std::string_view prompt) { console_.pause(prompt); }

}  // namespace rundriver
