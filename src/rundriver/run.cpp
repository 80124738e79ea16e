#include "rundriver/run.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/observed_fit.h"
#include "analysis/permutation_test.h"
#include "analysis/reports.h"
#include "analysis/run_observer.h"
#include "input/abundance.h"
#include "input/trait_matrix.h"
#include "input/trait_sets.h"
#include "numeric/permci.h"
#include "numeric/random.h"
#include "numeric/svd.h"
#include "rundriver/answers.h"
#include "rundriver/input_reports.h"
#include "rundriver/run_files.h"
#include "textio/console.h"
#include "textio/dialogue.h"
#include "textio/free_write.h"
#include "runtime/run_stop.h"

namespace rundriver {
namespace {

/// Everything a run reads, chooses and computes; it lives until the stop.
struct RunState {
  std::string results_name;
  std::string observed_predicted_name;
  input::TraitMatrix traits;
  input::TraitSets sets;
  input::SetTables set_tables;
  input::AbundanceTable abundance;
  input::QuadratRegistry registry;
  std::int32_t Q = 0;
  float tolerance = 0.0F;
  bool fit_only = false;
  std::int32_t n_runs = 0;
  analysis::Model model;
  analysis::ObservedFit observed;
  numeric::RandomStream stream;
};

/// The results file, the trait matrix and the trait sets.
void read_traits(textio::Console& console, Answers& answers, RunFiles& files, RunState& run) {
  run.results_name = answers.results_file_name();
  files.open_results(run.results_name);

  std::string trait_name = answers.trait_file_name();
  textio::LineSource& trait_file = files.open_traits(trait_name);
  write_trait_source(files.results(), trait_name);

  std::int32_t T = answers.trait_count();
  input::read_trait_matrix(trait_file, trait_name, T, run.traits);
  show_last_trait_row(console, run.traits);
  report_state_count(files.results(), console, run.traits.S);
  input::scale_traits(run.traits);

  run.sets = answers.trait_sets(run.traits);
  input::fill_set_tables(run.traits, run.sets, run.set_tables);
  write_trait_set_records(files.results(), run.sets);
}

/// The abundance file and its quadrats.
void read_abundances(textio::Console& console, Answers& answers, RunFiles& files, RunState& run) {
  std::string name = answers.abundance_file_name();
  textio::LineSource& file = files.open_abundance(name);
  std::int32_t Q = answers.quadrat_count();
  input::AbundanceRead read =
      input::read_abundance(file, name, run.traits.S, Q, run.abundance, run.registry);
  if (read.quadrat_limit) stop_at_quadrat_limit(console);
  report_abundance(console, read, run.abundance, Q);
  input::check_abundance_lines(read, run.traits.S, name);
  run.Q = read.quadrats;
}

/// The tolerance, the kind of run, and the permutation runs with the
/// confidence limits of their p-value.
void choose_options(textio::Console& console, Answers& answers, RunFiles& files,
                    analysis::RunObserver& observer, RunState& run) {
  run.tolerance = answers.tolerance();
  run.fit_only = answers.fit_only();
  if (run.fit_only) {
    if (std::optional<std::string> name = answers.observed_predicted_file_name()) {
      files.open_observed_predicted(*name);
      run.observed_predicted_name = *name;
    }
  }
  answers.options_done();
  if (run.fit_only) return;

  run.n_runs = answers.permutation_runs();
  const numeric::PermciResult ci = numeric::permci(run.n_runs);
  for (const std::string_view pause : ci.pauses) console.pause(pause);
  observer.limits(ci.limits);
  console.pause("ENTER to continue");
  textio::blanklines(console, 20);
}

void run_phases(textio::Console& console, Answers& answers, const RunSettings& settings,
                RunFiles& files, RunState& run) {
  answers.opening();
  read_traits(console, answers, files, run);
  analysis::ConsoleReport report(console, files.results());
  analysis::Observers observers{&report, settings.observer};
  read_abundances(console, answers, files, run);
  choose_options(console, answers, files, observers, run);

  const analysis::FitInput input{run.traits.S,     run.Q,    run.tolerance,
                                 settings.iteration_cap, settings.threads,
                                 run.sets,         run.set_tables, run.abundance,
                                 settings.solver};
  const input::ModelColumns columns = input::model_columns(run.sets);
  observers.observed_fit_started(
      {std::span<const std::int32_t>(columns.traits.data(),
                                     static_cast<std::size_t>(columns.count)),
       run.sets.n_cond, run.fit_only, run.tolerance});
  run.model = analysis::build_model(input);
  for (std::int32_t k = 0; k < run.model.unconverged; ++k) {
    console.pause(numeric::kSvdNoConvergence);
  }
  run.observed = analysis::observed_fit(input, run.model, observers);
  console.pause("ENTER to continue");
  analysis::goodness_of_fit(input, run.observed, observers);

  if (run.fit_only) {
    analysis::write_tolerance(files.results(), run.tolerance);
    analysis::report_saved(console, "output saved to:", run.results_name);
    if (!run.observed_predicted_name.empty()) {
      analysis::write_observed_predicted(files.observed_predicted(), input, run.observed);
      analysis::report_saved(console, "observed - predicted output saved to:",
                             run.observed_predicted_name);
    }
    return;
  }
  console.pause("Press ENTER to continue");
  analysis::permutation_test(input, run.model, run.observed, run.n_runs, run.stream, observers);
  analysis::report_saved(console, "output saved to:", run.results_name);
}

/// Shows an error line without acting on the interrupt again.
void show_error(textio::Console& console, const std::string& line) {
  try {
    console.write_line(line);
  } catch (const runtime::RunStop&) {
  }
}

}  // namespace

int run(textio::Console& console, Answers& answers, const RunSettings& settings) {
  RunFiles files(settings.map_path);
  int status = runtime::kExitOk;
  try {
    auto state = std::make_unique<RunState>();
    run_phases(console, answers, settings, files, *state);
  } catch (const runtime::RunStop& stop) {
    if (!stop.error_line().empty()) show_error(console, stop.error_line());
    status = stop.status();
  }
  try {
    files.close_all();
  } catch (const runtime::RunStop& stop) {
    show_error(console, stop.error_line());
    if (status == runtime::kExitOk) status = stop.status();
  }
  return status;
}

}  // namespace rundriver
