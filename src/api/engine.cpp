/*
 * Runs a fit or a permutation test on a study held in memory and refuses unusable input in the
 * wording of the command line's flags. Both entry points go through the same steps: prepare checks
 * the options and fills a Run, input_of lays it out for the analysis code, and observe builds the
 * model and fits the observed data. A test then goes on to its permutation runs with that model
 * and fit. The values come back through observer calls: a Collector, placed beside the caller's
 * observer, writes them into the results. It also tallies how the fits ended, so the closing
 * warnings can be asked for only after the fits.
 */
#include "api/engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/fit_warnings.h"
#include "analysis/in_order.h"
#include "analysis/information.h"
#include "analysis/observed_fit.h"
#include "analysis/permutation_runs.h"
#include "analysis/run_observer.h"
#include "api/study_data.h"
#include "common/capacity.h"
#include "common/matrix.h"
#include "input/trait_matrix.h"
#include "input/trait_sets.h"
#include "numeric/permci.h"
#include "numeric/random.h"
#include "numeric/strata.h"
#include "numeric/svd.h"
#include "options/rules.h"
#include "options/run_options.h"
#include "options/trait_lists.h"
#include "runtime/run_stop.h"
#include "textio/number_text.h"

namespace api {
namespace {

using maxtrait::FitOptions;
using maxtrait::FitResult;
using maxtrait::Model;
using maxtrait::Study;
using maxtrait::TestOptions;
using maxtrait::TestResult;

// Never returns, so the code after a failed check needs no else branch. Each refusal made through
// it ends with the usage status.
[[noreturn]] void refuse(std::string line) {
  throw runtime::RunStop(std::move(line), runtime::kExitUsage);
}

// T is deduced from the rule and from the value, so the two must have the same type or the call
// does not compile.
template <class T>
void check(const options::Rule<T>& rule, T value, const std::string& flag) {
  if (rule.allowed(value)) return;
  std::string text;
  if constexpr (std::is_integral_v<T>) {
    text = std::to_string(value);
  } else {
    // std::to_string writes six decimals, which would show a refused 1e-8 as 0.000000, so floating
    // values take the shortest text instead.
    text = textio::shortest_text(value);
  }
  refuse(flag + " " + text + " is refused: " + rule.refusal);
}

/// The model of a study resolved and its tables built, as a fit takes them.
struct Run {
  // The traits as the caller gave them, names or numbers in text, kept beside the resolved numbers
  // because the refusals are built from them.
  std::vector<std::string> test_items;
  std::vector<std::string> given_items;
  // Trait numbers of the whole table, counted from 1.
  std::vector<std::int32_t> test;
  std::vector<std::int32_t> given;
  // Holds the model's columns alone, so a trait's column here is found with index_of, not by
  // subtracting 1 from its number.
  input::TraitMatrix scaled;
  input::TraitSets sets;
  input::SetTables tables;
  float tolerance = 0.0F;
  std::int32_t threads = 1;
  maxent::SolverKind solver = maxent::SolverKind::scaling;
};

// Brings names and numbers to one form, text, so that both go through the same resolution later.
// Only numbers are checked here: with T = 12, 0 and 13 are refused and 12 passes. Names and
// repeated traits go through unchanged.
std::vector<std::string> items_of(const std::vector<maxtrait::TraitRef>& refs, const char* flag,
                                  std::int32_t T, bool named) {
  std::vector<std::string> items;
  for (const maxtrait::TraitRef& ref : refs) {
    if (const auto* name = std::get_if<std::string>(&ref)) {
      items.push_back(*name);
      continue;
    }
    const std::int32_t number = std::get<std::int32_t>(ref);
    const std::string item = std::to_string(number);
    if (number < 1 || number > T) refuse(options::trait_number_refusal(flag, item, T, named));
    items.push_back(item);
  }
  return items;
}

/// Checks `options` as the command line checks its flags, resolves the
/// model and builds its tables.
void prepare(const Study::Data& data, const Model& model, const FitOptions& options, Run& run) {
  if (options.solver == maxtrait::SolverKind::exact) {
    // Presence alone is refused, even of a tolerance equal to the fixed one.
    if (options.tolerance) {
      refuse(
          "--tolerance is refused with --solver exact, whose fits stop once every constraint is "
          "met to 1e-12");
    }
    run.solver = maxent::SolverKind::exact;
    run.tolerance = options::kExactTolerance;
  } else {
    // options_used puts in 1e-8 when the scaling solver was given no tolerance, so the optional is
    // full here. start_result reports through the same function, so the result shows the tolerance
    // the fit ran with.
    run.tolerance = *options_used(options).tolerance;
    check(options::tolerance_rule(), run.tolerance, "--tolerance");
  }
  check(options::max_passes_rule(), options.max_passes, "--max-passes");
  if (options.threads < 0 || options.threads > 1024) {
    refuse("--threads " + std::to_string(options.threads) +
           " is refused: Please enter a whole number from 1 to 1024, or 0 (every core).");
  }
  // From here on the count is a real number of threads; the 0 that stands for every core does not
  // reach the fit.
  run.threads = options.threads == 0 ? analysis::machine_threads() : options.threads;

  // A table may be read for some of its traits alone.
  const auto T = static_cast<std::int32_t>(data.trait_names.size());
  run.test_items = items_of(model.test, "--test", T, data.named_traits);
  run.given_items = items_of(model.given, "--given", T, data.named_traits);
  // The lengths are refused before anything is copied into run.sets: std::copy does not enlarge
  // its destination.
  if (std::optional<std::string> line = options::trait_list_size_refusal(
          run.test_items.size(), run.given_items.size(), cap::kBatchLimits)) {
    refuse(std::move(*line));
  }
  // G and C count the items, while the copies below take the resolved numbers, so resolving must
  // yield one number for each item.
  const auto G = static_cast<std::int32_t>(run.test_items.size());
  const auto C = static_cast<std::int32_t>(run.given_items.size());
  // trait_names has an entry for each trait even when the table is unnamed, since its size gives
  // T. An empty span is therefore passed for an unnamed table, to keep those entries from being
  // matched as names.
  if (std::optional<std::string> line = options::resolve_trait_lists(
          {run.test_items, run.given_items, run.test, run.given}, T,
          data.named_traits ? std::span<const std::string>(data.trait_names)
                            : std::span<const std::string>())) {
    refuse(std::move(*line));
  }
  run.sets.n_sig = G;
  run.sets.n_cond = C;
  std::copy(run.test.begin(), run.test.end(), run.sets.sig_traits.begin());
  std::copy(run.given.begin(), run.given.end(), run.sets.cond_traits.begin());
  // The model's traits alone, scaled, as the command line reads them from a
  // table: each column is scaled by itself.
  const input::ModelColumns columns = input::model_columns(run.sets);
  const MatrixView<const float> all = data.traits.view();
  run.scaled.resize(data.traits.S, columns.count);
  run.scaled.columns.assign(columns.traits.begin(), columns.traits.begin() + columns.count);
  // Column k of scaled takes the trait numbered columns.traits[k]. If that list starts 5, 2,
  // column 0 holds trait 5 and column 1 trait 2. index_of finds each one in the study, whose table
  // may itself hold only some traits. Working on a copy leaves the study's own values unscaled for
  // the next fit.
  for (std::int32_t k = 0; k < columns.count; ++k) {
    for (std::int32_t i = 0; i < data.traits.S; ++i) {
      run.scaled.view()(i, k) =
          all(i, data.traits.index_of(columns.traits[static_cast<std::size_t>(k)]));
    }
  }
  // Scaling has to come before both steps below: the refusal looks at the scaled columns, and the
  // set tables are built from them.
  input::scale_traits(run.scaled);
  if (std::optional<std::string> line = options::unusable_trait_refusal(
          run.test_items, run.test, run.given_items, run.given, T, run.scaled)) {
    refuse(std::move(*line));
  }
  input::fill_set_tables(run.scaled, run.sets, run.tables);
}

// The cast carries the number over, so both enums must give the same value to the same status. A
// status added to or moved in one alone would be reported under a wrong name without a compile
// error.
maxtrait::FitStatus status_of(maxent::FitStatus status) {
  return static_cast<maxtrait::FitStatus>(status);
}

maxtrait::FitDiagnostics diagnostics_of(const analysis::FitSummary& fit) {
  return {status_of(fit.status), fit.passes, fit.constraint_error, fit.cap_reached};
}

// Matched by position: the three amounts come first, then the three shares, in the order
// maxtrait::Information declares them.
maxtrait::Information information_of(const analysis::Information& info) {
  return {
      info.prior,         info.reference, info.full, info.share_model(), info.share_conditioning(),
      info.share_tested()};
}

// The switch has no default, so a compiler can warn when a new status is left out; such a status
// would be counted nowhere.
void count(maxtrait::StatusCounts& counts, maxent::FitStatus status) {
  switch (status) {
    case maxent::FitStatus::converged:
      ++counts.converged;
      return;
    case maxent::FitStatus::boundary:
      ++counts.boundary;
      return;
    case maxent::FitStatus::not_converged:
      ++counts.not_converged;
      return;
    case maxent::FitStatus::pass_cap:
      ++counts.pass_cap;
      return;
  }
}

/// The values of a fit and of a test, as the engine hands them over.
class Collector final : public analysis::RunObserver {
 public:
  // Either target may be null: fit() has no test to fill, and test() passes a fit only when its
  // caller wants the observed values. The hooks drop what has no target. The study data and both
  // results are held by reference or pointer, so they must outlive the collector.
  Collector(const Study::Data& data, bool exact, std::int32_t C, FitResult* fit, TestResult* test)
      : data_(data), exact_(exact), C_(C), fit_(fit), test_(test) {}

  void limits(const numeric::PermLimits& l) override {
    if (test_ != nullptr) {
      test_->limits = {static_cast<double>(l.lower), static_cast<double>(l.upper)};
    }
  }
  void quadrat_fitted(const analysis::QuadratResult& q) override {
    if (fit_ == nullptr) return;
    maxtrait::SiteFit site;
    // Positions count from 1, so position 1 reads sites[0].
    site.site = data_.sites[static_cast<std::size_t>(q.position - 1)];
    // An exact fit that ends on the boundary leaves multipliers empty, so a reader must not assume
    // one for each trait. With the scaling solver they are kept whatever the status.
    if (!(exact_ && q.full.status == maxent::FitStatus::boundary)) {
      site.multipliers.assign(q.multipliers.begin(), q.multipliers.end());
    }
    site.fitted.assign(q.predicted.begin(), q.predicted.end());
    site.reference.assign(q.reference_predicted.begin(), q.reference_predicted.end());
    site.full = diagnostics_of(q.full);
    // Without given traits the reference is not counted as a fit: 10 sites add 10 to the counts,
    // and with given traits they add 20.
    if (C_ > 0) {
      site.reference_fit = diagnostics_of(q.reference);
      count(fit_->fits, q.reference.status);
    }
    count(fit_->fits, q.full.status);
    analysis::add_observed(observed_fits_, boundary_quadrats_, q.reference, q.full, q.position,
                           C_ > 0);
    site.D_term = q.D_term;
    // An empty predicted_log selects the formula on plain probabilities. Otherwise both
    // distributions are read as logs, so reference_log must be filled whenever predicted_log is.
    const analysis::Information info =
        q.predicted_log.empty()
            ? analysis::information_of(q.observed, q.prior, q.reference_predicted, q.predicted)
            : analysis::information_of_logs(q.observed, q.prior, q.reference_log, q.predicted_log);
    site.information = information_of(info);
    // Summed before conversion: the shares for the whole fit are worked out from this total, not
    // averaged over the sites' shares.
    total_ += info;
    fit_->sites.push_back(std::move(site));
  }
  // Must come after the last quadrat, because total_ is converted here.
  void observed_fit_done(const analysis::ObservedSummary& s) override {
    if (fit_ == nullptr) return;
    fit_->D = static_cast<double>(s.D);
    fit_->mean_abs.assign(s.mean_abs.begin(), s.mean_abs.end());
    fit_->information = information_of(total_);
  }
  void goodness_of_fit(float r2) override {
    if (fit_ != nullptr) fit_->r2 = static_cast<double>(r2);
  }
  void permuted_fit(std::int32_t run, std::int32_t position,
                    const analysis::FitSummary& fit) override {
    if (test_ == nullptr) return;
    const double e = fit.constraint_error;
    double& worst = test_->worst_constraint_error;
    // A NaN error counts as the worst and then stays. For errors 1e-9, NaN, 5e-3 the worst goes
    // 1e-9, NaN, NaN. A plain e > worst is false for NaN and would lose it.
    const bool worse = std::isnan(e) ? !std::isnan(worst) : (!std::isnan(worst) && e > worst);
    // The first fit sets the value whatever it held before, so this test has to come before
    // fit_count is raised.
    if (test_->fit_count == 0 || worse) worst = e;
    ++test_->fit_count;
    if (fit.cap_reached) ++test_->fits_capped;
    count(test_->fits, fit.status);
    permuted_fits_.add(fit, run, position, "full");
  }
  // The run number is not stored, so the order of the calls is all that ties a statistic to its
  // run.
  void run_done(std::int32_t, float statistic) override {
    if (test_ != nullptr) test_->statistics.push_back(static_cast<double>(statistic));
  }
  // Only the latest position is kept, in its internal form. test_done converts it once, which
  // spares building the public form's vector at each call.
  void test_position(const analysis::TestPosition& at) override {
    if (test_ != nullptr) position_ = at;
  }
  void test_done(const analysis::TestSummary& s) override {
    if (test_ == nullptr) return;
    test_->runs = s.runs;
    test_->runs_done = s.runs_done;
    test_->exceedances = static_cast<std::int64_t>(s.exceedances);
    test_->null_probability = static_cast<double>(s.null_probability);
    test_->stopped_early = s.stopped_early;
    if (s.interval) test_->interval = maxtrait::Interval{s.interval->lower, s.interval->upper};
    test_->at_least = s.at_least;
    test_->p_value = s.p_value;
    test_->position = public_position(position_);
  }

  /// The warnings about how the fits of the observed data (`permutation`
  /// false) or of the permutation runs ended, as the command line gives
  /// them, appended to `warnings`.
  void warn_fits(bool permutation, std::int32_t max_passes,
                 std::vector<maxtrait::Warning>& warnings) const {
    const analysis::FitTally& tally = permutation ? permuted_fits_ : observed_fits_;
    // The callback turns a position from 1 into its site and captures this, so the run description
    // must not outlive the collector.
    const analysis::FitWarningRun run{exact_, max_passes, [this](std::int32_t at) {
                                        return data_.sites[static_cast<std::size_t>(at - 1)];
                                      }};
    const std::optional<std::string> texts[] = {
        analysis::boundary_warning(tally, permutation, boundary_quadrats_, run),
        analysis::miss_warning(tally, permutation, run)};
    for (const std::optional<std::string>& text : texts) {
      if (text) warnings.push_back({*text, ""});
    }
  }

 private:
  const Study::Data& data_;
  bool exact_;
  // The number of given traits; 0 means that there is no reference fit to report.
  std::int32_t C_;
  FitResult* fit_;
  TestResult* test_;
  analysis::Information total_;
  analysis::TestPosition position_;
  // Kept apart from permuted_fits_ because one collector hears both kinds of fit during a test,
  // and each kind gets its own warnings.
  analysis::FitTally observed_fits_;
  std::vector<std::int32_t> boundary_quadrats_;  ///< positions with a fit on the edge
  analysis::FitTally permuted_fits_;
};

// Stores the warning first and then passes the stored one to the sink, if one is set. The sink
// gets it while the computation is still going on; the reference may dangle after the next
// push_back.
void warn(std::vector<maxtrait::Warning>& warnings, const WarningSink& warned, std::string text) {
  warnings.push_back({std::move(text), ""});
  if (warned) warned(warnings.back());
}

/// The observed fit of `run`, its values handed to `observers`.
struct Observed {
  // Kept with the fit because the permutation runs need both.
  analysis::Model model;
  analysis::ObservedFit fit;
};

Observed observe(const analysis::FitInput& input, const Run& run, bool fit_only,
                 analysis::RunObserver& observers, std::vector<maxtrait::Warning>& warnings,
                 const WarningSink& warned) {
  Observed observed;
  observed.model = analysis::build_model(input);
  const input::ModelColumns& columns = observed.model.columns;
  // A view into observed.model, which is handed back to the caller afterwards, so an observer
  // should copy the trait numbers it wants to keep.
  const std::span<const std::int32_t> model_traits(columns.traits.data(),
                                                   static_cast<std::size_t>(columns.count));
  const input::ColumnScaling scaling = input::scaling_of(run.scaled, model_traits);
  observers.observed_fit_started({input.S, input.Q, model_traits, observed.model.C, fit_only,
                                  input.tolerance, scaling.shifts, scaling.divisors});
  // One warning for each decomposition that did not converge: a count of 2 gives the same text
  // twice.
  for (std::int32_t k = 0; k < observed.model.unconverged; ++k) {
    warn(warnings, warned, std::string(numeric::kSvdNoConvergence));
  }
  observed.fit = analysis::observed_fit(input, observed.model, observers);
  analysis::goodness_of_fit(input, observed.fit, observers);
  return observed;
}

// Filled by position, so the order must follow analysis::FitInput. The permutation scheme and the
// strata are not set here; test() adds them afterwards.
analysis::FitInput input_of(const Study::Data& data, const Run& run, std::int32_t cap) {
  return {data.traits.S, static_cast<std::int32_t>(data.sites.size()),
          run.tolerance, cap,
          run.threads,   run.sets,
          run.tables,    data.abundance,
          run.solver};
}

// The two lookups differ: trait 5 has its name at trait_names[4], since the names cover the whole
// table, but its shift and divisor stand wherever index_of finds it among the model's columns.
maxtrait::ModelTrait model_trait(const Study::Data& data, const Run& run, std::int32_t trait) {
  const auto j = static_cast<std::size_t>(run.scaled.index_of(trait));
  return {trait, data.trait_names[static_cast<std::size_t>(trait - 1)],
          static_cast<double>(run.scaled.shifts[j]), static_cast<double>(run.scaled.divisors[j])};
}

}  // namespace

// Fills in the default for the scaling solver alone. With the exact solver the tolerance stays
// unset, because prepare refuses one that is set, and a result's options must be usable again for
// the test that follows the fit.
maxtrait::FitOptions options_used(const FitOptions& options) {
  FitOptions used = options;
  if (used.solver == maxtrait::SolverKind::scaling && !used.tolerance) used.tolerance = 1e-8F;
  return used;
}

// Flattens the stream as shuffle_out, second, then the table. test() reads the same layout back
// and expects the table's size plus 2, so the two must change together.
maxtrait::TestPosition public_position(const analysis::TestPosition& at) {
  maxtrait::TestPosition position{at.runs_done,      at.exceedances, at.exceed_count,
                                  at.at_least_count, at.seed,        {}};
  position.stream_state.push_back(at.stream.shuffle_out);
  position.stream_state.push_back(at.stream.second);
  position.stream_state.insert(position.stream_state.end(), at.stream.table.begin(),
                               at.stream.table.end());
  return position;
}

namespace {

/// What a fit of `run` with `options` says before its sites.
void start_result(const Study::Data& data, const Run& run, const FitOptions& options,
                  FitResult& result) {
  result.options = options_used(options);
  for (const std::int32_t trait : run.given) result.given.push_back(model_trait(data, run, trait));
  for (const std::int32_t trait : run.test) result.tested.push_back(model_trait(data, run, trait));
  // Given traits come before tested ones: given 3 and tested 1, 2 are listed as 3, 1, 2.
  for (const auto* list : {&result.given, &result.tested}) {
    for (const maxtrait::ModelTrait& trait : *list) result.model_traits.push_back(trait.name);
  }
}

}  // namespace

FitResult fit(const Study& study, const Model& model, const FitOptions& options,
              analysis::RunObserver* observer, const WarningSink& warned) {
  const Study::Data& data = study.data();
  Run run;
  prepare(data, model, options, run);
  FitResult result;
  start_result(data, run, options, result);
  Collector collector(data, run.solver == maxent::SolverKind::exact, run.sets.n_cond, &result,
                      nullptr);
  analysis::Observers observers{&collector, observer};
  const analysis::FitInput input = input_of(data, run, options.max_passes);
  // The returned model and fit are dropped, since the collector has already put the values into
  // result.
  observe(input, run, true, observers, result.warnings, warned);
  collector.warn_fits(false, options.max_passes, result.warnings);
  return result;
}

TestResult test(const Study& study, const Model& model, const FitOptions& fit_options,
                const TestOptions& options, const TestRun& how) {
  const analysis::TestPosition* from = how.from;
  const Study::Data& data = study.data();
  check(options::permutation_runs_rule(), options.runs, "--runs");
  check(options::seed_rule(), options.seed, "--seed");
  if (options.stop_early_alpha) check(options::alpha_rule(), *options.stop_early_alpha, "--alpha");
  const std::int32_t S = data.traits.S;
  // An empty list means no strata; otherwise the list needs one label for each species.
  if (!options.strata.empty() && options.strata.size() != static_cast<std::size_t>(S)) {
    refuse("--strata gives " + std::to_string(options.strata.size()) + " groups for the " +
           std::to_string(S) + " species: give one for each");
  }
  // Declared outside the block because from points to it until the test has ended.
  analysis::TestPosition resumed;
  // A position in how.from takes precedence, and options.resume is then neither checked nor read.
  if (from == nullptr && options.resume) {
    const maxtrait::TestPosition& at = *options.resume;
    numeric::RandomStream::State state;
    // The length is tested first, since the reads below take two words and then fill the whole
    // table. With 999 runs, a position after run 999 is accepted and one after run 1000 refused.
    if (at.stream_state.size() != state.table.size() + 2 || at.runs_done < 0 ||
        at.runs_done > options.runs) {
      refuse("the position to resume from is not one a test of " + std::to_string(options.runs) +
             " runs hands over");
    }
    state.shuffle_out = at.stream_state[0];
    state.second = at.stream_state[1];
    std::copy(at.stream_state.begin() + 2, at.stream_state.end(), state.table.begin());
    // The words may be any numbers a caller supplies, so the state is tested together with its
    // seed before a test continues from it.
    if (!numeric::RandomStream::usable(at.seed, state)) {
      refuse("the position to resume from holds a random stream that no test reaches");
    }
    resumed = {at.runs_done, at.exceedances, at.exceed_count, at.at_least_count, at.seed, state};
    from = &resumed;
  }

  Run run;
  prepare(data, model, fit_options, run);
  TestResult result;
  result.options = options;
  // The position resumed from is not repeated in the result, which carries the position this test
  // reached.
  result.options.resume.reset();
  if (how.observed != nullptr) start_result(data, run, fit_options, *how.observed);
  Collector collector(data, run.solver == maxent::SolverKind::exact, run.sets.n_cond, how.observed,
                      &result);
  analysis::Observers observers{&collector, how.observer};
  analysis::FitInput input = input_of(data, run, fit_options.max_passes);
  input.permute = options.permute == maxtrait::PermuteScheme::per_run
                      ? numeric::PermuteScheme::per_run
                      : numeric::PermuteScheme::per_quadrat;
  // Lives until the function returns, because input.strata points into it during the observed fit
  // and the runs.
  std::optional<numeric::Strata> strata;
  if (!options.strata.empty()) {
    strata = numeric::Strata::of_labels(options.strata);
    input.strata = &*strata;
  }
  const numeric::PermciResult ci = numeric::permci(options.runs);
  for (const std::string_view pause : ci.pauses)
    warn(result.warnings, how.warned, std::string(pause));
  observers.limits(ci.limits);
  Observed observed = observe(input, run, false, observers, result.warnings, how.warned);
  result.D = static_cast<double>(observed.fit.D);
  // The observed fit is made again because the runs need its model, which a FitResult does not
  // hold. Comparing bits allows no rounding difference: 0.0 and -0.0 differ, while a NaN matches a
  // NaN with the same bits.
  if (how.fit != nullptr &&
      std::bit_cast<std::uint64_t>(result.D) != std::bit_cast<std::uint64_t>(how.fit->D)) {
    refuse("the fit handed to the test is not of this study, model and options: its D differs");
  }
  // Left empty when no alpha is given, so no early-stopping rule is passed on.
  std::optional<analysis::EarlyStop> stop;
  if (options.stop_early_alpha) stop = analysis::EarlyStop{*options.stop_early_alpha};
  numeric::RandomStream stream;
  analysis::permutation_test(input, observed.model, observed.fit, options.runs,
                             options::stream_seed(options.seed), stream, observers, stop, from,
                             how.share);
  // These go with the observed fit and not with the test. Without how.observed the collector has
  // not tallied the observed fits, so there would be nothing to report.
  if (how.observed != nullptr) {
    collector.warn_fits(false, fit_options.max_passes, how.observed->warnings);
  }
  collector.warn_fits(true, fit_options.max_passes, result.warnings);
  return result;
}

}  // namespace api
