/*
 * Turns the words of a batch command line into checked options, or into the text and status to
 * show instead. CLI11 sorts the flags into raw strings and switches; the checks then read numbers
 * with the dialogue's own reader, hold them against rules and throw a Refusal at the first value
 * that fails. parse_command_line catches parse errors and refusals alike and answers with one
 * error line and the usage line. The input files are checked first, because their formats and the
 * trait count decide what the later checks accept. The names of a trait table are resolved by a
 * later call, and the manual page is built from the same parser.
 */
#include "batch/command_line.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string_view>
#include <tuple>

#include <CLI/CLI.hpp>

#include "analysis/in_order.h"
#include "manual/manual.h"
#include "batch/refusal.h"
#include "common/capacity.h"
#include "options/rules.h"
#include "options/trait_lists.h"
#include "rundriver/threads.h"
#include "runtime/run_stop.h"
#include "tables/csv_table.h"
#include "textio/files.h"
#include "textio/free_read.h"
#include "textio/line_sources.h"
#include "textio/printable.h"

namespace batch {
namespace {

using textio::printable;

/// The flags' values as given, before they are checked.
struct RawFlags {
  // Numbers stay text so that a refusal can quote what was typed. An empty string means "not
  // given". The non-empty initial values are real defaults and must pass their rules, because
  // checked_options also checks runs, seed and permute for fit, which has no flags to set them.
  std::string traits, trait_count, abundance, community, format, prior, quadrats, test, given,
      tolerance, max_passes, runs = "999", seed = "-1", threads, out, progress = "auto",
                             solver = "iterative", alpha, checkpoint, checkpoint_every,
                             permute = "per-run", strata;
  bool overwrite = false;
  bool quiet = false;
  bool relative = false;
  bool stop_early = false;
  bool no_plots = false;
  bool resume = false;
  bool no_checkpoint = false;
};

/// Characters a number may be written with; blanks, commas and slashes
/// would make the free-form read take part of the text.
bool number_characters(std::string_view text) {
  // The letters are exponent marks, so "1e-8" and "1d-8" both pass, while "nan" and "inf" stop
  // here. Passing is only a first sieve: "1e" or "+-" has allowed characters too, and the read
  // that follows decides.
  return !text.empty() && text.find_first_not_of("0123456789+-.eEdDqQ") == std::string_view::npos;
}

/// `text` read as the dialogue reads a typed answer into `target`; nothing
/// when it is not a number of that kind.
template <class T>
std::optional<T> read_as_dialogue(const std::string& text) {
  if (!number_characters(text)) return std::nullopt;
  T value{};
  // A RunStop from the reader means here only that the text is no number of type T, so it becomes
  // an empty result and the caller words the refusal.
  try {
    textio::MemorySource source(text, textio::SourceKind::console);
    textio::read_free(source, {&value}, false);
  } catch (const runtime::RunStop&) {
    return std::nullopt;
  }
  return value;
}

// The Refusal unwinds to the second try block of parse_command_line. Being noreturn, it lets the
// checks below carry on as if the refused case were gone, without a return after each call.
[[noreturn]] void refuse(std::string line) { throw Refusal{std::move(line)}; }

// Reads and then judges one value, with a different line for each failure: text that is not a
// number is quoted and followed by the rule's sentence, and a number out of range is "refused"
// with that same sentence. `flag` and `kind` serve only the wording.
template <class T>
T checked(std::string_view flag, const std::string& text, const options::Rule<T>& rule,
          std::string_view kind) {
  const std::optional<T> value = read_as_dialogue<T>(text);
  if (!value) {
    refuse(std::string(flag) + " " + textio::quoted(text) + " is not " + std::string(kind) + "; " +
           rule.refusal);
  }
  if (!rule.allowed(*value))
    refuse(std::string(flag) + " " + text + " is refused: " + rule.refusal);
  return *value;
}

// Fixing T to a 32-bit integer makes the reader take the text as an integer, so the rule sees a
// value of the type it was written for.
std::int32_t whole(std::string_view flag, const std::string& text,
                   const options::Rule<std::int32_t>& rule) {
  return checked(flag, text, rule, "a whole number");
}

/// The items of a comma-separated list, blanks around each trimmed.
std::vector<std::string> list_items(const std::string& text) {
  // Empty items are kept so that a later step can refuse them: "2,,3" gives three items, the
  // middle one empty, and "2," gives two. Only an entirely empty text gives no items, which is how
  // a list that was not given looks.
  std::vector<std::string> items;
  if (text.empty()) return items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // For "2, 3" the first round cuts "2" and sets start to 2; the second finds no comma, takes "
    // 3" to the end and trims it to "3". After a trailing comma start equals the text's length,
    // which substr still accepts and answers with an empty string.
    std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    // An item of blanks only has no first character to keep, so it is turned into an empty string
    // before the substr arithmetic, which needs a valid position.
    const std::size_t first = item.find_first_not_of(" \t");
    item = first == std::string::npos
               ? std::string()
               : item.substr(first, item.find_last_not_of(" \t") - first + 1);
    items.push_back(std::move(item));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

const options::Rule<std::int32_t> kMaxPassesRule = options::max_passes_rule();
const options::Rule<std::int32_t> kSeedRule = options::seed_rule();
const options::Rule<double> kAlphaRule = options::alpha_rule();
// A NaN fails both comparisons and an infinity fails the second, so neither could pass as an
// interval.
const options::Rule<double> kCheckpointEveryRule{
    [](double s) { return s >= 0.0 && s <= 1e9; },
    "Please enter a number of seconds from 0 (after every run) to 1e9."};
// The bound is checked against kMostThreads but spelled 1024 in this sentence, in the help of
// --threads and in the manual page, so a change of the constant has to reach those texts too.
const options::Rule<std::int32_t> kThreadsRule{
    [](std::int32_t n) { return n >= 1 && n <= rundriver::kMostThreads; },
    "Please enter a whole number from 1 to 1024, or auto (every core)."};

/// The input files and their formats, which other options depend on.
void check_inputs(const RawFlags& raw, BatchOptions& o) {
  // This has to come before the first format_of call below: a format set here overrides the
  // extension of every input file. With no --format the field stays unset and each file is judged
  // by its own name.
  if (raw.format == "csv") {
    o.format = FileFormat::csv;
  } else if (raw.format == "tsv") {
    o.format = FileFormat::tsv;
  } else if (raw.format == "numbers") {
    o.format = FileFormat::numbers;
  } else if (!raw.format.empty()) {
    refuse("--format " + textio::quoted(raw.format) +
           " is refused: Please enter csv, tsv or numbers.");
  }
  o.traits_file = raw.traits;
  o.abundance_file = raw.abundance;
  o.community_file = raw.community;
  // The two emptiness tests are equal when both files are given or neither is, so exactly one of
  // them is set from here on. abundance_input relies on that.
  if (o.abundance_file.empty() == o.community_file.empty()) {
    refuse(o.abundance_file.empty() ? "give --abundance FILE or --community FILE"
                                    : "give --abundance or --community, not both");
  }
  // From here the rules depend on two facts: whether the traits are a table, and whether the
  // abundances are. A traits table with a numbers-only abundance file is allowed; the reverse is
  // refused below, because species names would have nothing to match.
  const bool trait_table = format_of(o, o.traits_file) != FileFormat::numbers;
  const bool site_table = format_of(o, abundance_input(o)) != FileFormat::numbers;
  if (!o.community_file.empty() && !site_table) {
    refuse("--community " + textio::quoted(o.community_file) +
           " is a site-by-species table: give it a .csv or .tsv name, or --format csv|tsv");
  }
  if (site_table && !trait_table) {
    refuse("the abundance table " + textio::quoted(abundance_input(o)) +
           " names its species, so the traits must be a table with species names too (a .csv "
           "or .tsv file with a header of trait names)");
  }
  o.relative = raw.relative;
  o.prior = raw.prior;
  // When both flags are given, the line names --relative only; one refusal at a time is enough, as
  // the first one ends the checks.
  if (!site_table && (o.relative || !o.prior.empty())) {
    refuse(std::string(o.relative ? "--relative" : "--prior") +
           " is for abundance tables; a numbers-only abundance file carries relative "
           "abundances and their priors");
  }
  if (trait_table) {
    if (!raw.trait_count.empty()) {
      refuse("--trait-count is refused with a trait table, whose header names its traits");
    }
    // A numbers-only abundance file may come with --quadrats whichever way the traits are given.
    // The other branch needs no such test, since a site table with numbers-only traits has already
    // been refused.
    if (!raw.quadrats.empty() && site_table) {
      refuse("--quadrats is refused with an abundance table, which names its sites");
    }
  } else {
    if (raw.trait_count.empty()) {
      refuse("--trait-count is required with a numbers-only trait file");
    }
    // Only this branch sets trait_count. check_trait_sets uses it at once to resolve the lists, so
    // it must be a checked number before that call.
    o.trait_count =
        whole("--trait-count", raw.trait_count, options::trait_count_rule(cap::kBatchLimits));
  }
}

/// The trait sets: their sizes now, their numbers too for a numbers-only
/// trait file; the names of a trait table are looked up once it is read.
void check_trait_sets(const RawFlags& raw, BatchOptions& o) {
  const cap::Limits& limits = cap::kBatchLimits;
  o.test_items = list_items(raw.test);
  o.given_items = list_items(raw.given);
  if (o.test_items.empty()) refuse("--test needs at least one trait");
  // The count is capped before it is narrowed to 32 bits, so that an enormous list cannot wrap
  // round to a small, allowed number. The message prints the uncapped size.
  const auto G = static_cast<std::int32_t>(std::min<std::size_t>(o.test_items.size(), 1000));
  if (!options::significance_size_rule(limits).allowed(G)) {
    refuse("--test lists " + std::to_string(o.test_items.size()) +
           " traits: " + options::significance_size_rule(limits).refusal);
  }
  const auto C = static_cast<std::int32_t>(std::min<std::size_t>(o.given_items.size(), 1000));
  // The room left for conditioning traits depends on how many are tested, so G has to be known and
  // allowed before this rule is made. An empty --given is measured as 0.
  const options::Rule<std::int32_t> room = options::conditioning_size_rule(limits, G);
  if (!room.allowed(C)) {
    refuse("--given lists " + std::to_string(o.given_items.size()) + " traits: " + room.refusal);
  }
  // A table's column names are unknown until the file is read, so only the sizes are checked now
  // and the items stay text. With a numbers-only file the items can be resolved here against T,
  // with no names.
  if (format_of(o, o.traits_file) != FileFormat::numbers) return;
  if (std::optional<std::string> line = resolve_trait_sets(o, o.trait_count, {})) {
    refuse(std::move(*line));
  }
}

/// The checked options of a parsed command line.
BatchOptions checked_options(Command command, const RawFlags& raw) {
  const cap::Limits& limits = cap::kBatchLimits;
  // Fields that are not assigned below keep the values BatchOptions starts with; that is how a
  // flag that was not given falls back when no default is written here.
  BatchOptions o;
  o.command = command;
  o.out = raw.out;
  o.overwrite = raw.overwrite;
  o.quiet = raw.quiet;
  o.no_plots = raw.no_plots;
  // The order matters: check_trait_sets reads the file formats and trait_count that check_inputs
  // stores, and the --strata check further down uses the same format.
  check_inputs(raw, o);
  check_trait_sets(raw, o);

  if (!raw.quadrats.empty()) {
    o.quadrats = whole("--quadrats", raw.quadrats, options::quadrat_count_rule(limits));
  }
  if (raw.solver == "exact") {
    o.exact = true;
    // The exact solver has its own stopping point, so either flag is refused instead of being
    // silently ignored. This works only because RawFlags leaves both strings empty: a default
    // stored there would look like a value the user gave.
    for (const auto& [flag, value] :
         {std::pair{"--tolerance", &raw.tolerance}, std::pair{"--max-passes", &raw.max_passes}}) {
      if (!value->empty()) {
        refuse(std::string(flag) +
               " is refused with --solver exact, whose fits stop once every constraint is met "
               "to 1e-12");
      }
    }
    o.tolerance = kExactTolerance;
  } else if (raw.solver == "iterative") {
    // The defaults are put in here as text and go through the same reader and rule as typed
    // values. The help shows them from separate default_str calls, so "1e-8" and "100000" have to
    // be kept equal in both places.
    o.tolerance = checked("--tolerance", raw.tolerance.empty() ? "1e-8" : raw.tolerance,
                          options::tolerance_rule(), "a number");
    o.max_passes =
        whole("--max-passes", raw.max_passes.empty() ? "100000" : raw.max_passes, kMaxPassesRule);
  } else {
    refuse("--solver " + textio::quoted(raw.solver) +
           " is refused: Please enter iterative or exact.");
  }
  // fit has no --permute flag, so its raw value is still "per-run" and takes this first branch.
  if (raw.permute == "per-run") {
    o.permute = numeric::PermuteScheme::per_run;
  } else if (raw.permute == "per-quadrat") {
    o.permute = numeric::PermuteScheme::per_quadrat;
  } else {
    refuse("--permute " + textio::quoted(raw.permute) +
           " is refused: Please enter per-run or per-quadrat.");
  }
  o.strata = raw.strata;
  // A --format given for the inputs counts for this file too: with --format numbers even a file
  // named groups.csv is refused, and with --format csv any name will do.
  if (!o.strata.empty() && format_of(o, o.strata) == FileFormat::numbers) {
    refuse("--strata " + textio::quoted(o.strata) +
           " is a table of species and group: give it a .csv or .tsv name, or --format csv|tsv");
  }
  o.stop_early = raw.stop_early;
  if (!raw.alpha.empty()) {
    if (!o.stop_early) refuse("--alpha is the level of --stop-early; give both or neither");
    o.alpha = checked("--alpha", raw.alpha, kAlphaRule, "a number");
  }
  // Three outcomes: --no-checkpoint refuses every flag that needs a checkpoint and sets no path,
  // --checkpoint uses the named file, and a test with neither gets a file in its output folder. A
  // fit that reaches the end of the chain has none.
  if (raw.no_checkpoint) {
    if (!raw.checkpoint.empty()) {
      refuse(
          "--checkpoint FILE keeps a checkpoint and --no-checkpoint keeps none; give one of them");
    }
    if (raw.resume || !raw.checkpoint_every.empty()) {
      refuse(std::string(raw.resume ? "--resume goes on from" : "--checkpoint-every times") +
             " the checkpoint, which --no-checkpoint turns off; give one of them");
    }
  } else if (!raw.checkpoint.empty()) {
    o.checkpoint = raw.checkpoint;
  } else if (command == Command::test) {
    o.checkpoint = (std::filesystem::path(o.out) / kDefaultCheckpointFile).string();
    // Marks the path as the program's own choice, so that it can be told from a file the user
    // named; the help of --checkpoint promises removal after a normal end only for this one.
    o.default_checkpoint = true;
  }
  if (!raw.checkpoint_every.empty()) {
    o.checkpoint_every =
        checked("--checkpoint-every", raw.checkpoint_every, kCheckpointEveryRule, "a number");
  }
  o.resume = raw.resume;
  o.runs = whole("--runs", raw.runs, options::permutation_runs_rule());
  o.seed = whole("--seed", raw.seed, kSeedRule);
  // "auto" is capped at kMostThreads, so a machine with more cores still gets a number that the
  // rule for typed values would allow. Without the flag, threads is left alone, and the help text
  // gives the fallback: MAXTRAIT_THREADS, else every core.
  if (raw.threads == "auto") {
    o.threads = std::min<std::int32_t>(analysis::machine_threads(), rundriver::kMostThreads);
  } else if (!raw.threads.empty()) {
    o.threads = whole("--threads", raw.threads, kThreadsRule);
  }
  if (raw.progress == "auto") {
    o.progress = ProgressMode::automatic;
  } else if (raw.progress == "always") {
    o.progress = ProgressMode::always;
  } else if (raw.progress == "never") {
    o.progress = ProgressMode::never;
  } else {
    refuse("--progress " + textio::quoted(raw.progress) +
           " is refused: Please enter auto, always or never.");
  }
  return o;
}

// Called once for each of fit and test, each time with its own RawFlags. CLI11 keeps references to
// the members of `raw` and writes to them while parsing, so `raw` has to outlive `app`.
void add_run_flags(CLI::App& app, RawFlags& raw) {
  const std::string inputs = "Inputs";
  app.add_option("--traits", raw.traits,
                 "Trait matrix: numbers only, one row of T values per state; or a CSV/TSV "
                 "table with a header of trait names and a column of species names")
      ->required()
      ->type_name("FILE")
      ->group(inputs);
  app.add_option("--trait-count", raw.trait_count,
                 "T, the number of traits of a numbers-only trait file (1-30)")
      ->type_name("T")
      ->group(inputs);
  app.add_option("--abundance", raw.abundance,
                 "Abundances: numbers only (quadrat, state, relative abundance, prior per line), "
                 "or a long CSV/TSV table with columns site, species, abundance [, prior]")
      ->type_name("FILE")
      ->group(inputs);
  app.add_option("--community", raw.community,
                 "Instead of --abundance: a CSV/TSV site-by-species table (header of species "
                 "names, one row per site)")
      ->type_name("FILE")
      ->group(inputs);
  app.add_option("--format", raw.format,
                 "csv, tsv or numbers, for every input file [default: by each file's "
                 "extension: .csv, .tsv, else numbers]")
      ->type_name("FORMAT")
      ->group(inputs);
  app.add_flag("--relative", raw.relative,
               "The tables' abundances are already relative (else raw counts, cover or biomass, "
               "made relative within each site)")
      ->group(inputs);
  app.add_option("--prior", raw.prior,
                 "Tables: uniform (1/S), mean (each species' mean relative abundance), or a "
                 "CSV/TSV table of species and prior [default: the long table's prior column, "
                 "else uniform]")
      ->type_name("WHICH")
      ->group(inputs);

  app.add_option("--quadrats", raw.quadrats,
                 "Quadrats in the abundance file, read as the dialogue reads that answer "
                 "[default: every line, Q = the quadrats found]")
      ->type_name("Q")
      ->group(inputs);

  const std::string model = "Model";
  app.add_option("--test", raw.test,
                 "Traits to test, comma-separated column numbers or trait names")
      ->required()
      ->type_name("LIST")
      ->group(model);
  app.add_option("--given", raw.given,
                 "Traits in the model but not tested (conditioning set) [default: none]")
      ->type_name("LIST")
      ->group(model);

  const std::string fits = "Fits";
  // capture_default_str copies the member's present value, "iterative", into the help, so the
  // default is written once, in RawFlags.
  app.add_option("--solver", raw.solver,
                 "iterative: the iterative scaling of the dialogue; exact: Newton's method on "
                 "the dual, every constraint met to 1e-12")
      ->capture_default_str()
      ->type_name("WHICH")
      ->group(fits);
  // default_str changes the help text only and leaves the string empty, which checked_options
  // needs to tell a typed tolerance from none.
  app.add_option("--tolerance", raw.tolerance,
                 "Iterative fits: largest change of any probability between two passes at "
                 "convergence")
      ->default_str("1e-8")
      ->type_name("X")
      ->group(fits);
  app.add_option("--max-passes", raw.max_passes, "Iterative fits: passes of one fit at most")
      ->default_str("100000")
      ->type_name("N")
      ->group(fits);
  app.add_option("--threads", raw.threads,
                 "Fits computed side by side, 1 to 1024 or auto (every core); results do not "
                 "depend on it [default: MAXTRAIT_THREADS, else every core]")
      ->type_name("N")
      ->group(fits);

  const std::string outputs = "Outputs";
  app.add_option("--out", raw.out, "Folder for the outputs; created if missing")
      ->required()
      ->type_name("DIR")
      ->group(outputs);
  app.add_flag("--overwrite", raw.overwrite, "Replace outputs already in DIR")->group(outputs);
  app.add_flag("--quiet", raw.quiet, "Only errors and warnings on the terminal")->group(outputs);
  app.add_flag("--no-plots", raw.no_plots, "No plots (SVG) and no report.html")->group(outputs);
  app.add_option("--progress", raw.progress, "Progress on standard error: auto, always or never")
      ->capture_default_str()
      ->type_name("WHEN")
      ->group(outputs);
}

// Registered for test alone. A flag added here should also be listed in other_command_flag, or fit
// will answer it with CLI11's general message.
void add_test_flags(CLI::App& app, RawFlags& raw) {
  const std::string test = "Permutation test";
  app.add_option("--runs", raw.runs, "Permutation runs")
      ->capture_default_str()
      ->type_name("N")
      ->group(test);
  app.add_option("--seed", raw.seed,
                 "Seed of the random stream, any whole number from -2147483647 to 2147483647 "
                 "but 0; a positive seed s draws the stream of -s (-1: the dialogue's stream)")
      ->capture_default_str()
      ->type_name("S")
      ->group(test);
  app.add_option("--permute", raw.permute,
                 "per-run: one permutation of the tested traits among the species in each run, "
                 "the same in every quadrat (a test that holds its level); per-quadrat: one for "
                 "every quadrat of every run, as the dialogue draws them")
      ->capture_default_str()
      ->type_name("HOW")
      ->group(test);
  app.add_option("--strata", raw.strata,
                 "A CSV/TSV table with columns species and group: species are permuted only "
                 "within their group (for a numbers-only trait file, species are state numbers)")
      ->type_name("FILE")
      ->group(test);
  app.add_flag("--stop-early", raw.stop_early,
               "Stop the runs once the p-value lies clearly above or below --alpha (sequential "
               "Clopper-Pearson intervals, all looks together wrong with probability 1 %)")
      ->group(test);
  app.add_option("--alpha", raw.alpha, "The level --stop-early decides against")
      ->default_str("0.05")
      ->type_name("A")
      ->group(test);
  app.add_option("--checkpoint", raw.checkpoint,
                 "Keep the state of the test in FILE: at the start of the runs, every "
                 "--checkpoint-every seconds, at SIGTERM or Ctrl-C and at the end (default: "
                 "DIR/" +
                     std::string(kDefaultCheckpointFile) +
                     ", removed once the test has ended normally)")
      ->type_name("FILE")
      ->group(test);
  app.add_option("--checkpoint-every", raw.checkpoint_every, "Seconds between checkpoints")
      ->default_str("60")
      ->type_name("SECONDS")
      ->group(test);
  app.add_flag("--no-checkpoint", raw.no_checkpoint, "Keep no checkpoint of the test")->group(test);
  app.add_flag("--resume", raw.resume,
               "Go on with the test of the checkpoint (--checkpoint FILE, or DIR's own), made "
               "by the same command line (the thread count aside); replaces that test's "
               "outputs in DIR")
      ->group(test);
}

constexpr std::string_view kFitExample =
    "Example:\n"
    "  maxtrait fit --traits traits.txt --trait-count 3 --abundance abund.txt \\\n"
    "      --test 2 --given 1 --out fit\n";
constexpr std::string_view kTestExample =
    "Example:\n"
    "  maxtrait test --traits traits.txt --trait-count 3 --abundance abund.txt \\\n"
    "      --test 2 --given 1 --runs 999 --seed -1 --out test\n";

/// A flag that only the other command takes, if `text` names one.
std::optional<std::string> other_command_flag(const std::string& text, Command command) {
  // The match is by prefix so that "--runs=99" is caught as well as "--runs". For that reason
  // "--checkpoint-every" must stand before "--checkpoint", which is a prefix of it and would
  // otherwise be the flag named in the message.
  for (const char* flag : {"--runs", "--seed", "--permute", "--strata", "--stop-early", "--alpha",
                           "--checkpoint-every", "--checkpoint", "--no-checkpoint", "--resume"}) {
    if (command == Command::fit && text.rfind(flag, 0) == 0) {
      return std::string(flag) + " belongs to maxtrait test; maxtrait fit runs no permutations";
    }
  }
  return std::nullopt;
}

// The options are left unset, so a caller gets either something to run or a status and a text.
ParsedCommandLine usage_error(const std::string& line) {
  ParsedCommandLine parsed;
  parsed.status = runtime::kExitUsage;
  parsed.standard_error = "maxtrait: " + line + "\n" + usage_line() + "\n";
  return parsed;
}

/// CLI11's error text on one line, in plainer words where it has its own.
std::string one_line(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  // The trailing blanks have to be gone by now, because the test for a final " missing" below
  // looks at the very end of the text.
  text = printable(text);
  // A text such as "--runs: 1 required N missing" splits at the colon into the flag "--runs" and
  // becomes "--runs needs a value". Texts that do not begin with a flag and ": ", or match neither
  // pattern, are passed on in CLI11's words.
  const std::size_t colon = text.find(": ");
  const std::string flag = colon == std::string::npos ? std::string() : text.substr(0, colon);
  if (flag.rfind("--", 0) == 0) {
    if (text.find("At Most 1 required") != std::string::npos) {
      return flag + " is given more than once; give it once";
    }
    if (text.find(" required ") != std::string::npos && text.ends_with(" missing")) {
      return flag + " needs a value";
    }
  }
  return text;
}

/// The error of a command line that names no command.
std::string no_command(std::span<const std::string> arguments) {
  // arguments[0] is the program name, so the first word typed is at 1. If it is not a flag it was
  // probably meant as a command and is quoted back; with nothing typed, or a flag first, the line
  // asks for a command instead.
  if (arguments.size() > 1 && !arguments[1].starts_with('-')) {
    return textio::quoted(arguments[1]) +
           " is not a command; the commands are fit, test, report and merge";
  }
  return "give a command (fit, test, report or merge) before the flags";
}

}  // namespace

namespace {

/// "`flag` `given`: `why`", when there is a `why`.
std::optional<std::string> path_refusal(std::string_view flag, const std::string& given,
                                        const std::optional<std::string>& why) {
  if (!why) return std::nullopt;
  // An empty path is shown as a pair of quotes, since the line would otherwise have a gap where
  // the path belongs.
  return std::string(flag) + " " + (given.empty() ? "\"\"" : printable(given)) + ": " + *why;
}

}  // namespace

// `given` is what the message shows and `folder` is what is tested, so a caller can check a path
// derived from the one the user typed and still name the user's own.
std::optional<std::string> unusable_folder_refusal(std::string_view flag, const std::string& given,
                                                   const std::string& folder) {
  return path_refusal(flag, given, textio::unusable_folder(folder));
}

// Returns nothing when the file can be read; the tested path and the one shown are the same here.
std::optional<std::string> unreadable_input_refusal(std::string_view flag,
                                                    const std::string& given) {
  return path_refusal(flag, given, textio::unreadable_file(given));
}

// Takes 64 bits so that the range can be tested before the narrowing cast. Without the first two
// comparisons 4294967297 would wrap to 1 and be judged as that seed.
bool seed_allowed(std::int64_t seed) {
  return seed >= std::numeric_limits<std::int32_t>::min() &&
         seed <= std::numeric_limits<std::int32_t>::max() &&
         kSeedRule.allowed(static_cast<std::int32_t>(seed));
}


// A forced format wins for every path. Otherwise the name decides, and a name that tells no
// separator means numbers: "a.tsv" is tsv, "a.txt" is numbers.
FileFormat format_of(const BatchOptions& options, const std::string& path) {
  if (options.format) return *options.format;
  const std::optional<tables::Separator> separator = tables::separator_by_name(path);
  if (!separator) return FileFormat::numbers;
  return *separator == tables::Separator::tab ? FileFormat::tsv : FileFormat::csv;
}

// Returns a reference into `options`, which must therefore outlive its use; do not pass a
// temporary. It names the one input that check_inputs found to be set.
const std::string& abundance_input(const BatchOptions& options) {
  return options.community_file.empty() ? options.abundance_file : options.community_file;
}

// Fills options.test and options.given from the item texts, and returns the refusal line if that
// fails. It returns the line instead of throwing because a trait table calls for it after parsing,
// outside the try block that handles a Refusal. `names` is empty for a numbers-only trait file.
std::optional<std::string> resolve_trait_sets(BatchOptions& options, std::int32_t T,
                                              std::span<const std::string> names) {
  return options::resolve_trait_lists(
      {options.test_items, options.given_items, options.test, options.given}, T, names);
}

std::string usage_line() {
  return "Usage: maxtrait fit|test --traits FILE --trait-count T --abundance FILE --test LIST "
         "[--given LIST] --out DIR [options], maxtrait report DIR, or maxtrait merge --out DIR "
         "DIR1 DIR2 ... (maxtrait --help for more)";
}

namespace {

/// The command line's parser: the program's own flags and its four
/// commands, each with the flags it takes, their help and where their values
/// go.
struct Parser {
  // fit and test have separate flag sets because both register the same names, and each
  // registration is bound to its own strings.
  RawFlags fit_flags;
  RawFlags test_flags;
  std::string report_dir;
  std::string merge_out;
  std::vector<std::string> merge_inputs;
  bool merge_overwrite = false;
  bool merge_quiet = false;
  bool merge_no_plots = false;
  // The options inside hold references to the members above, so a Parser has to stay where it was
  // built. Declared after them, app is also destroyed before them.
  CLI::App app{
      "maxtrait fits maximum-entropy models of community composition to species "
      "traits. Run without arguments for the interactive dialogue.",
      "maxtrait"};
  // These four point to subcommands that app owns; they are valid as long as app is and must not
  // be deleted.
  CLI::App* fit = nullptr;
  CLI::App* test = nullptr;
  CLI::App* redraw = nullptr;
  CLI::App* merge = nullptr;

  explicit Parser(const VersionInfo& version);
};

Parser::Parser(const VersionInfo& version) {
  app.set_help_flag("-h,--help", "Show this help and exit");
  app.set_version_flag("--version", version.version + " (commit " + version.commit + ", fits in " +
                                        version.instruction_set + ")");
  // Exactly one command is needed. Without one CLI11 throws a RequiredError, which
  // parse_command_line recognises by no subcommand being parsed.
  app.require_subcommand(1);
  // The two examples are joined under one heading: substr(9) drops the 9 characters of "Example:"
  // and its line end from the second, so both texts must keep beginning with that line.
  app.footer(std::string(kFitExample) + std::string(kTestExample).substr(9));
  fit = app.add_subcommand("fit", "Fit the model in every quadrat, without a test");
  test = app.add_subcommand("test", "Fit the model, then test the tested traits by permutations");
  add_run_flags(*fit, fit_flags);
  add_run_flags(*test, test_flags);
  add_test_flags(*test, test_flags);
  fit->footer(std::string(kFitExample));
  test->footer(std::string(kTestExample));
  redraw = app.add_subcommand(
      "report", "Redraw the plots and report.html of a run's output folder, without fitting");
  redraw->add_option("DIR", report_dir, "The output folder of a fit or test run")
      ->required()
      ->type_name("DIR");
  redraw->footer(
      "Example:\n"
      "  maxtrait report test\n");
  merge = app.add_subcommand(
      "merge",
      "Merge the permutation tests of several output folders, made with the same options and "
      "inputs and different seeds, into one null distribution");
  merge->add_option("--out", merge_out, "Folder for the merged outputs; created if missing")
      ->required()
      ->type_name("DIR");
  merge->add_flag("--overwrite", merge_overwrite, "Replace outputs already in DIR");
  merge->add_flag("--quiet", merge_quiet, "Only errors and warnings on the terminal");
  merge->add_flag("--no-plots", merge_no_plots, "No plots (SVG) and no report.html");
  // Not marked as required, so that too few folders, none included, reach the count check in
  // parse_command_line and get its message.
  merge->add_option("DIRS", merge_inputs, "The output folders of the tests, in their order")
      ->type_name("DIR");
  merge->footer(
      "Example:\n"
      "  maxtrait merge --out all test-1 test-2 test-3\n");
}

}  // namespace

ParsedCommandLine parse_command_line(std::span<const std::string> arguments,
                                     const VersionInfo& version) {
  Parser parser(version);
  CLI::App& app = parser.app;
  const CLI::App* fit = parser.fit;
  const CLI::App* test = parser.test;
  const CLI::App* redraw = parser.redraw;
  const CLI::App* merge = parser.merge;

  // CLI11 takes its vector form last word first and without the program name. For "maxtrait report
  // out" the vector is "out", "report"; an empty `arguments` gives an empty vector.
  std::vector<std::string> reversed;
  reversed.reserve(arguments.size());
  for (std::size_t i = arguments.size(); i > 1; --i) reversed.push_back(arguments[i - 1]);

  // The handlers run from narrow to wide: CallForVersion is a Success, and Success, RequiredError
  // and ExtrasError are all ParseErrors. Moving a wider one up would swallow the cases below it.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForVersion&) {
    ParsedCommandLine parsed;
    parsed.standard_output = "maxtrait " + version.version + "\ncommit " + version.commit +
                             "\ninstruction set " + version.instruction_set + "\n";
    return parsed;
  } catch (const CLI::Success& help) {
    std::ostringstream out;
    std::ostringstream err;
    ParsedCommandLine parsed;
    // With a command parsed, app.exit writes that command's own help and gives the status.
    if (fit->parsed() || test->parsed() || redraw->parsed() || merge->parsed()) {
      parsed.status = app.exit(help, out, err);
      parsed.standard_output = out.str();
    } else {
      // The program's own help shows both commands' options.
      parsed.standard_output = app.help("", CLI::AppFormatMode::All);
    }
    return parsed;
  } catch (const CLI::RequiredError& e) {
    // CLI11 throws the same error for a missing command and for a missing required flag; only the
    // parsed state of the four commands tells them apart.
    if (!fit->parsed() && !test->parsed() && !redraw->parsed() && !merge->parsed()) {
      return usage_error(no_command(arguments));
    }
    return usage_error(one_line(e.what()));
  } catch (const CLI::ExtrasError& e) {
    // "fit --runs 99" leaves "--runs" among the extras and gets the line that it belongs to test.
    // For report and merge the choice falls on test, which matches nothing, so CLI11's own text is
    // used.
    const Command command = fit->parsed() ? Command::fit : Command::test;
    for (const std::string& extra : fit->parsed() ? fit->remaining() : test->remaining()) {
      if (std::optional<std::string> line = other_command_flag(extra, command)) {
        return usage_error(*line);
      }
    }
    return usage_error(one_line(e.what()));
  } catch (const CLI::ParseError& e) {
    return usage_error(one_line(e.what()));
  }

  // CLI11 has accepted the words by now; this block judges their values, and any refusal ends as
  // the same kind of usage error as a parse failure.
  try {
    ParsedCommandLine parsed;
    // A report takes only its folder from the command line; all its other options keep their
    // initial values.
    if (redraw->parsed()) {
      parsed.options.emplace();
      parsed.options->command = Command::report;
      parsed.options->out = parser.report_dir;
    } else if (merge->parsed()) {
      // The message counts what was given, with "is" for one folder and "are" for none.
      if (parser.merge_inputs.size() < 2) {
        refuse("merge needs at least 2 test folders, and " +
               std::to_string(parser.merge_inputs.size()) +
               (parser.merge_inputs.size() == 1 ? " is given" : " are given"));
      }
      parsed.options.emplace();
      parsed.options->command = Command::merge;
      parsed.options->out = parser.merge_out;
      parsed.options->merged = parser.merge_inputs;
      parsed.options->overwrite = parser.merge_overwrite;
      parsed.options->quiet = parser.merge_quiet;
      parsed.options->no_plots = parser.merge_no_plots;
    } else {
      parsed.options = fit->parsed() ? checked_options(Command::fit, parser.fit_flags)
                                     : checked_options(Command::test, parser.test_flags);
    }
    // Kept for all four commands as typed, with the program name first, after the checks have
    // passed.
    parsed.options->arguments.assign(arguments.begin(), arguments.end());
    return parsed;
  } catch (const Refusal& refusal) {
    return usage_error(refusal.line);
  }
}

std::string manual_page(const VersionInfo& version) {
  using runtime::kExitBySignal;
  // Building the real parser, without parsing anything, makes the manual list the same flags,
  // defaults and help texts as --help.
  const Parser parser(version);
  manual::ManualText text;
  text.version = "maxtrait " + version.version;
  // The statuses are computed from the constants the program exits with, and those for signals
  // from the platform's own signal numbers, which differ between systems, so the page fits the
  // system it is made on.
  text.sections = {
      {"EXIT STATUS",
       std::to_string(runtime::kExitOk) +
           ": the run ended normally (also after --help and --version).\n\n" +
           std::to_string(runtime::kExitFailed) +
           ": an error of the run, named on standard error; the files keep their complete "
           "lines.\n\n" +
           std::to_string(runtime::kExitUsage) +
           ": a command line that cannot run, with one line saying what is allowed; nothing "
           "is written.\n\n" +
           std::to_string(runtime::kExitInterrupted) + ": Ctrl-C.\n\n" +
           std::to_string(kExitBySignal + SIGTERM) + ", " + std::to_string(kExitBySignal + SIGHUP) +
           ", " + std::to_string(kExitBySignal + SIGUSR1) + ", " +
           std::to_string(kExitBySignal + SIGXCPU) +
           ": SIGTERM, SIGHUP, SIGUSR1 or SIGXCPU, as a job scheduler sends them; a test with a "
           "checkpoint keeps it, to go on with --resume."},
      {"ENVIRONMENT",
       "MAXTRAIT_THREADS: the number of threads (1 to 1024) when --threads is not given; "
       "without either, every core the process may use."},
      {"SEE ALSO",
       "README.md of the maxtrait sources: the input files and tables, every output of a run, "
       "the solvers, the permutation test, checkpoints, merges and MPI jobs."}};
  return manual::roff_manual(parser.app, text);
}

}  // namespace batch
