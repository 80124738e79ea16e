/*
 * Shows fixed pages of help text and then lets the user leave or go on. The pages are constant
 * arrays of lines, viewed as spans, and show prints each one after some blank lines. infoscreens
 * runs through them in order with a pause between pages, and the final answer, judged by
 * continues, decides whether control returns to the caller or the run stops.
 */
#include "rundriver/info_screens.h"

#include <span>
#include <string>
#include <string_view>

#include "runtime/run_stop.h"
#include "textio/console.h"
#include "textio/dialogue.h"

// Verbatim: the information screens are the program's own texts, spelling
// included ("abudances"); users compare them with what they know, so they
// are never corrected.

namespace rundriver {
namespace {

using Screen = std::span<const std::string_view>;

// The array length is deduced and travels in the span, so a line can be added or removed without
// changing a count elsewhere.
constexpr std::string_view kScreen1[] = {
    "Given information on (i) observed relative abudances",
    "over a set of states (example: a pool of species in",
    "a metacommunity) in each of Q quadrats (local",
    "communities), (ii) a matrix of traits measured on these",
    "states (species), and (iii) a prior distribution",
    "over these states, this program will test two types",
    "of null hypotheses: (i) that the entire set of traits",
    "is independent of the observed relative abundances",
    "over the states or (ii) that a subset of the trait",
    "constraints (lambda values) are zero.  The test uses",
    "a permutation distribution as described in Varnholt, K.",
    "who describes the permutation test and the two null",
    "hypotheses that this program implements.",
};

constexpr std::string_view kScreen2[] = {
    "The names of the input and output files must follow",
    "the rules for DOS names: a maximum of 8 characters",
    " and (optionally) a 3 character extension.  For",
    "instance: \"traits.txt\"",
};

constexpr std::string_view kScreen3[] = {
    "The input file for the trait matrix must be a standard",
    "ASCII (text) file with only numbers; no missing values!",
    "Each row represents a state (species) and each column a",
    "trait. There will be S rows for the S states.  There will",
    "be T rows for the T traits that are measured on each",
    "rows for the T traits that are measured on each species",
    "trait.",
    " YOU MUST KNOW, and enter, the total number of traits",
};

// The Q*S rule means a full table: 3 quadrats and 5 species need 15 lines, with a line for every
// species in every quadrat.
constexpr std::string_view kScreen4[] = {
    "The input fule for the relative abundances must also be",
    "an ASCII file with only numbers; no text or missing",
    "values. There are 4 columns:",
    "column 1 = the quadrat (site) number: 1, 2, ...",
    "column 2 = the state (species) number: 1, 2, ...",
    "column 3 = the relative abundance of that state in that",
    "quadrat.",
    "column 4 = the prior probability assigned to that state",
    "There must be Q*S lines since each of the S states must",
    "be represented in each of the Q quadrats",
    "YOU MUST KNOW, and enter, the total number of quadrats",
    "IMPORTANT: the order of the states (species) in this",
    "relative abundance file must mach the order of states",
    "(species) in the trait file.",
    ".........",
};

// The blank lines push the previous page away before the new one is printed, hence their place
// ahead of the text.
void show(textio::Console& console, int blank_before, Screen lines) {
  textio::blanklines(console, blank_before);
  textio::show_lines(console, lines);
}

/// The quit/continue answer compared with trailing blanks ignored.
bool continues(std::string_view answer) {
  // Only trailing blanks are cut: "C   " has its last non-blank at 0 and becomes "C", while " C"
  // keeps its leading blank and does not match. An empty or all-blank answer has no such position
  // and gives an empty word, which counts as quitting.
  std::size_t end = answer.find_last_not_of(' ');
  std::string_view word =
      end == std::string_view::npos ? std::string_view() : answer.substr(0, end + 1);
  return word == "C" || word == "c";
}

}  // namespace

void infoscreens(textio::Console& console) {
  show(console, 20, kScreen1);
  console.pause("ENTER to continue");
  show(console, 5, kScreen2);
  console.pause("ENTER to continue");
  show(console, 5, kScreen3);
  console.pause("ENTER to continue");
  // No pause follows this page, since the question below already makes the program wait for the
  // user.
  show(console, 5, kScreen4);
  // A one-element array lets the question go through show like any other page.
  constexpr std::string_view kQuestion[] = {"Do you want to quit (enter Q) or continue (enter C)"};
  show(console, 5, kQuestion);
  // Quitting here is the user's choice, so the run stops with the success status and not with
  // kExitFailed.
  if (!continues(textio::read_answer(console, 10))) runtime::stop_run(runtime::kExitOk);
}

}  // namespace rundriver
