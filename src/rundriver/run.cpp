/*
 * Carries a run through its phases: traits, abundances, options, the observed fit and, unless only
 * a fit is wanted, the permutation test. Each phase asks the source of answers for its choices and
 * leaves what it learns in one shared RunState, which the later phases read, so their order is
 * fixed. A phase that cannot go on throws a RunStop; the entry point turns it into an error line
 * and an exit status, and closes the files on either path.
 */
#include "rundriver/run.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/observed_fit.h"
#include "analysis/permutation_runs.h"
#include "analysis/results_text.h"
#include "analysis/run_observer.h"
#include "input/abundance.h"
#include "input/trait_matrix.h"
#include "input/trait_sets.h"
#include "numeric/permci.h"
#include "numeric/random.h"
#include "numeric/svd.h"
#include "options/run_options.h"
#include "rundriver/answers.h"
#include "rundriver/input_echoes.h"
#include "rundriver/run_files.h"
#include "runtime/run_stop.h"
#include "textio/console.h"
#include "textio/dialogue.h"
#include "textio/free_write.h"

namespace rundriver {
namespace {

/// Everything a run is told, reads and computes; it lives until the stop.
struct RunState {
  // Filled bit by bit as the answers arrive, so a field may be read only after the phase that sets
  // it.
  options::RunOptions options;
  input::TraitMatrix traits;
  input::SetTables set_tables;
  input::AbundanceTable abundance;
  input::QuadratRegistry registry;
  std::int32_t Q = 0;  ///< quadrats found in the abundance file
  analysis::Model model;
  analysis::ObservedFit observed;
  numeric::RandomStream stream;
};

/// The results file, the trait matrix and the trait sets.
void read_traits(textio::Console& console, Answers& answers, RunFiles& files, RunState& run) {
  options::RunOptions& told = run.options;
  told.results_file = answers.results_file_name();
  // The results file must be open before either input, as both are compared with it. Records
  // written from here on are held until the abundance file has passed that comparison.
  files.open_results(told.results_file);

  told.trait_file = answers.trait_file_name();
  textio::LineSource& trait_file = files.open_traits(told.trait_file);
  write_trait_source(files.results(), told.trait_file);

  told.trait_count = answers.trait_count();
  input::read_trait_matrix(trait_file, told.trait_file, told.trait_count, run.traits, told.limits);
  // Shown before scaling, so that the user can compare the row with the file.
  show_last_trait_row(console, run.traits);
  echo_state_count(files.results(), console, run.traits.S);
  // The sets are chosen among the scaled traits and their tables are filled from them, so scaling
  // has to come before both.
  input::scale_traits(run.traits);

  told.sets = answers.trait_sets(run.traits);
  input::fill_set_tables(run.traits, told.sets, run.set_tables);
  write_trait_set_records(files.results(), told.sets);
}

/// The abundance file and its quadrats.
void read_abundances(textio::Console& console, Answers& answers, RunFiles& files, RunState& run) {
  options::RunOptions& told = run.options;
  told.abundance_file = answers.abundance_file_name();
  // Opening this file also releases the held results records, unless it turns out to be the
  // results file itself, which ends the run.
  textio::LineSource& file = files.open_abundance(told.abundance_file);
  told.quadrat_count = answers.quadrat_count();
  const input::AbundanceRead read =
      input::read_abundance(file, told.abundance_file, run.traits.S, told.quadrat_count,
                            run.abundance, run.registry, told.limits);
  // Tested before the echo, so a file over the limit ends the run without a count being shown.
  if (read.quadrat_limit) stop_at_quadrat_limit(answers);
  echo_abundance(console, answers, read, run.abundance, told.quadrat_count);
  // Follows the echo, so the user has seen the count and the last line before this check has its
  // say.
  input::check_abundance_lines(read, run.traits.S, told.abundance_file);
  // The fits use the number of quadrats found, not the number entered: with 50 entered and 48 in
  // the file, Q is 48.
  run.Q = read.quadrats;
}

/// The tolerance, the kind of run, and the permutation runs with the
/// confidence limits of their p-value.
void choose_options(textio::Console& console, Answers& answers, RunFiles& files,
                    analysis::RunObserver& observer, RunState& run) {
  options::RunOptions& told = run.options;
  told.tolerance = answers.tolerance();
  told.fit_only = answers.fit_only();
  told.observed_predicted_file = answers.observed_predicted_file_name(told.fit_only);
  // Opened before any fitting, so a name that leads to the results file or an input file ends the
  // run here and not after the computation.
  if (told.observed_predicted_file) files.open_observed_predicted(*told.observed_predicted_file);
  answers.options_done();
  if (told.fit_only) return;

  told.permutation_runs = answers.permutation_runs();
  const numeric::PermciResult ci = numeric::permci(told.permutation_runs);
  // These messages come before the limits are reported; each is its own prompt, since it has not
  // been shown yet.
  for (const std::string_view pause : ci.pauses) answers.notice(pause, pause);
  observer.limits(ci.limits);
  answers.pause("ENTER to continue");
  textio::blanklines(console, 20);
}

void run_phases(textio::Console& console, Answers& answers, RunFiles& files,
                const RunSettings& settings, RunState& run) {
  analysis::RunObserver* observer = settings.observer;
  const options::RunOptions& told = run.options;
  answers.opening();
  read_traits(console, answers, files, run);
  // Cannot be built earlier: files.results() refers to the results file, which exists only once
  // read_traits has opened it.
  analysis::ResultsText results_text(&console, files.results());
  analysis::Observers observers{&results_text, observer};
  read_abundances(console, answers, files, run);
  choose_options(console, answers, files, observers, run);

  const options::Execution& how = told.execution;
  const analysis::FitInput input{run.traits.S,      run.Q,         told.tolerance,
                                 how.iteration_cap, how.threads,   told.sets,
                                 run.set_tables,    run.abundance, how.solver};
  // Building the model shows nothing; its pauses come after the notice
  // that the fit begins.
  run.model = analysis::build_model(input);
  const input::ModelColumns& columns = run.model.columns;
  // A view into run.model, not a copy, so the model must not be replaced while the span is in use.
  const std::span<const std::int32_t> model_traits(columns.traits.data(),
                                                   static_cast<std::size_t>(columns.count));
  const input::ColumnScaling scaling = input::scaling_of(run.traits, model_traits);
  observers.observed_fit_started({run.traits.S, run.Q, model_traits, run.model.C, told.fit_only,
                                  told.tolerance, scaling.shifts, scaling.divisors});
  // One notice for each unconverged case the model counted; a count of 0 gives none.
  for (std::int32_t k = 0; k < run.model.unconverged; ++k) {
    answers.notice(numeric::kSvdNoConvergence, numeric::kSvdNoConvergence);
  }
  run.observed = analysis::observed_fit(input, run.model, observers);
  answers.pause("ENTER to continue");
  analysis::goodness_of_fit(input, run.observed, observers);

  // A fit-only run ends inside this branch, so the permutation count, which was not asked for, is
  // not used.
  if (told.fit_only) {
    analysis::write_tolerance(files.results(), told.tolerance);
    analysis::show_saved(console, "output saved to:", told.results_file);
    if (told.observed_predicted_file) {
      analysis::write_observed_predicted(files.observed_predicted(), input, run.observed);
      analysis::show_saved(console,
                           "observed - predicted output saved to:", *told.observed_predicted_file);
    }
    return;
  }
  answers.pause("Press ENTER to continue");
  analysis::permutation_test(input, run.model, run.observed, told.permutation_runs, how.seed,
                             run.stream, observers);
  analysis::show_saved(console, "output saved to:", told.results_file);
}

/// Shows an error line without acting on the interrupt again.
void show_error(textio::LineSink& sink, const std::string& line) {
  // A stop thrown here must not escape: run() calls this from its handlers, and leaving the first
  // of them would skip closing the files and lose the status.
  try {
    sink.write_line(line);
  } catch (const runtime::RunStop&) {
  }
}

}  // namespace

int run(textio::Console& console, Answers& answers, const RunSettings& settings) {
  // Declared outside the try block so that the files outlive a stop and can still be closed below.
  RunFiles files(settings.map_path, settings.line_writes);
  int status = runtime::kExitOk;
  try {
    auto state = std::make_unique<RunState>();
    state->options.execution = settings.execution;
    run_phases(console, answers, files, settings, *state);
  } catch (const runtime::RunStop& stop) {
    // An empty error line marks an end with nothing to report, and only its status is kept.
    if (!stop.error_line().empty()) show_error(console, stop.error_line());
    status = stop.status();
  }
  try {
    // Closing can fail too, since held results records may still have to be written, so it has its
    // own handler.
    files.close_all();
  } catch (const runtime::RunStop& stop) {
    show_error(console, stop.error_line());
    // The first failure decides the status: after a run that already failed, a failed close adds
    // its error line but leaves the status alone.
    if (status == runtime::kExitOk) status = stop.status();
  }
  return status;
}

}  // namespace rundriver
