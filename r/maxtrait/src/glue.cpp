// The R side of maxtrait: R's vectors and lists to the public API's values
// and back. Nothing here computes: the study's checks, the fits and the
// test are the library's. An error of the library comes back as a value
// (class "maxtrait_failure") that the R code signals as a condition, so that
// no R error unwinds through C++ frames and no C++ exception through R.
#include "fp_rules.h"

#include <R_ext/Utils.h>
#include <Rcpp.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "api/to_error.h"
#include "maxtrait/maxtrait.h"
#include "runfolder/reader.h"

namespace {

using Rcpp::List;

// Rcpp::as() copies the R vector, so the engine's values do not point into R's memory. It throws
// for something that is no character vector, and guarded() turns that into a failure.
std::vector<std::string> strings(SEXP x) { return Rcpp::as<std::vector<std::string>>(x); }
// An R integer vector is accepted as well: Rcpp::as() coerces it to double first.
std::vector<double> doubles(SEXP x) { return Rcpp::as<std::vector<double>>(x); }

// Any name other than "mean" and "given" ends as the uniform prior, so a new kind needs its own
// line here or it is fitted as uniform without a word.
maxtrait::PriorKind prior_kind(const std::string& kind) {
  if (kind == "mean") return maxtrait::PriorKind::mean;
  if (kind == "given") return maxtrait::PriorKind::given;
  return maxtrait::PriorKind::uniform;
}

// Reads each field by its name in the R list. A name that is not there makes Rcpp throw, which
// guarded() reports as an internal error, so the R code must fill in all eight.
maxtrait::Study study_of(const List& s) {
  maxtrait::StudyData data;
  data.species = strings(s["species"]);
  data.traits = strings(s["traits"]);
  data.trait_values = doubles(s["trait_values"]);
  data.sites = strings(s["sites"]);
  data.abundance = doubles(s["abundance"]);
  data.relative = Rcpp::as<bool>(s["relative"]);
  data.prior_kind = prior_kind(Rcpp::as<std::string>(s["prior_kind"]));
  data.prior = doubles(s["prior"]);
  return maxtrait::Study::from_data(std::move(data));
}

// Each element picks its own way of naming a trait: a character element refers to it by name,
// anything else is coerced to an integer and refers to it by number. So list("height", 2) gives
// one reference of each kind, in that order.
std::vector<maxtrait::TraitRef> trait_refs(SEXP refs) {
  std::vector<maxtrait::TraitRef> out;
  const List list(refs);
  for (R_xlen_t i = 0; i < list.size(); ++i) {
    SEXP item = list[i];
    if (TYPEOF(item) == STRSXP) {
      out.emplace_back(Rcpp::as<std::string>(item));
    } else {
      out.emplace_back(static_cast<std::int32_t>(Rcpp::as<int>(item)));
    }
  }
  return out;
}

// The braces fill Model's members by position, tested traits first and given ones second. Both
// have the same type, so the compiler would not notice a swap.
maxtrait::Model model_of(const List& m) { return {trait_refs(m["test"]), trait_refs(m["given"])}; }

maxtrait::FitOptions fit_options_of(const List& o) {
  maxtrait::FitOptions options;
  // Only the exact word "exact" selects the exact solver; any other text selects scaling, which
  // fit_list() reports back as "iterative".
  options.solver = Rcpp::as<std::string>(o["solver"]) == "exact" ? maxtrait::SolverKind::exact
                                                                 : maxtrait::SolverKind::scaling;
  // The command line reads --tolerance into single precision; so does R's.
  if (!Rf_isNull(o["tolerance"])) {
    // A NULL leaves the option as FitOptions sets it up. The rounding is visible: 0.1 becomes
    // about 0.1000000015, and fit_list() later widens and reports that value, not the one typed in
    // R.
    options.tolerance = static_cast<float>(Rcpp::as<double>(o["tolerance"]));
  }
  options.max_passes = Rcpp::as<int>(o["max_passes"]);
  options.threads = Rcpp::as<int>(o["threads"]);
  return options;
}

maxtrait::TestOptions test_options_of(const List& o) {
  maxtrait::TestOptions options;
  options.runs = Rcpp::as<int>(o["runs"]);
  options.seed = Rcpp::as<int>(o["seed"]);
  // As with the solver, one word is tested for and every other one means the other scheme, here
  // one permutation per run.
  options.permute = Rcpp::as<std::string>(o["permute"]) == "per-quadrat"
                        ? maxtrait::PermuteScheme::per_quadrat
                        : maxtrait::PermuteScheme::per_run;
  options.strata = Rcpp::as<std::vector<std::int32_t>>(o["strata"]);
  if (!Rf_isNull(o["stop_early_alpha"])) {
    // NULL leaves the option at its default, so R has no number to pass when no early stop level
    // is asked for.
    options.stop_early_alpha = Rcpp::as<double>(o["stop_early_alpha"]);
  }
  return options;
}

List failure(const std::string& line, int status) {
  List out = List::create(Rcpp::Named("line") = line, Rcpp::Named("status") = status);
  // The class is what lets the R code tell this list from a result, since both come back as plain
  // return values.
  out.attr("class") = "maxtrait_failure";
  return out;
}

// Joins the two lists into parallel vectors, `a` first: one warning of the study and two of the
// fit give two vectors of length three, with the study's at index one. Without warnings both
// vectors are there with length zero, so the R side needs no test for NULL.
List warnings_of(const std::vector<maxtrait::Warning>& a,
                 const std::vector<maxtrait::Warning>& b = {}) {
  Rcpp::CharacterVector text, where;
  // Looping over the addresses avoids copying either list of warnings.
  for (const auto* list : {&a, &b}) {
    for (const auto& w : *list) {
      text.push_back(w.text);
      where.push_back(w.where);
    }
  }
  return List::create(Rcpp::Named("text") = text, Rcpp::Named("where") = where);
}

double optional_value(const std::optional<double>& x) { return x ? *x : NA_REAL; }

// The six values and their order must stay the same as in the overload for folder records:
// add_site() lays them end to end without their names, so position alone tells them apart
// afterwards.
Rcpp::NumericVector information_of(const maxtrait::Information& i) {
  return Rcpp::NumericVector::create(
      Rcpp::Named("prior") = i.prior, Rcpp::Named("reference") = i.reference,
      Rcpp::Named("full") = i.full, Rcpp::Named("share_model") = optional_value(i.share_model),
      Rcpp::Named("share_conditioning") = optional_value(i.share_conditioning),
      Rcpp::Named("share_tested") = optional_value(i.share_tested));
}

// Counts go to R as doubles because R has no 64-bit integer type; a double holds whole numbers
// exactly up to 2^53.
Rcpp::NumericVector counts_of(const maxtrait::StatusCounts& c) {
  return Rcpp::NumericVector::create(
      Rcpp::Named("converged") = static_cast<double>(c.converged),
      Rcpp::Named("boundary") = static_cast<double>(c.boundary),
      Rcpp::Named("not_converged") = static_cast<double>(c.not_converged),
      Rcpp::Named("pass_cap") = static_cast<double>(c.pass_cap));
}

// How one fit of a site ended; its status empty where the folder of a run
// that did not record it leaves it unknown.
struct Outcome {
  // Empty means unknown, and FitColumns::list() turns it into NA.
  std::string status;
  int passes = 0;
  bool cap_reached = false;
  double constraint_error = 0;
};

// A fit as the R side takes it, from the engine or from a folder: every
// per-site vector laid end to end, site after site (the R side makes them
// matrices by row).
struct FitColumns {
  // Must be filled before the first add_site(): its length sets how many NAs stand for the
  // multipliers of a site on the boundary.
  std::vector<std::string> model_traits;
  int given_count = 0;
  std::vector<std::string> species;
  // Unlike the private vectors below, these are filled by the caller, which must append the sites
  // in the same order as its add_site() calls.
  std::vector<double> fitted, observed, reference;
  Rcpp::NumericVector information_total, fits;
  double D = 0, r2 = 0;
  std::vector<double> mean_abs;
  List warnings, options;

  /// A site's values; `multipliers` empty on the boundary, `reference_fit`
  /// none without given traits.
  void add_site(std::string site, const std::vector<double>& multipliers, double d_term,
                const Rcpp::NumericVector& information, const Outcome& full,
                const std::optional<Outcome>& reference_fit) {
    // Every call adds exactly one entry to the sites, the D terms and both lists of outcomes, so
    // that list() can read them all with one index.
    sites_.push_back(std::move(site));
    if (multipliers.empty()) {
      // One constant and one multiplier per trait make up a site's row, so a model of three traits
      // gets four NAs here. Leaving the row out would shift all later sites when R folds the
      // vector into a matrix.
      multipliers_.insert(multipliers_.end(), model_traits.size() + 1, NA_REAL);
    } else {
      multipliers_.insert(multipliers_.end(), multipliers.begin(), multipliers.end());
    }
    d_term_.push_back(d_term);
    // Six values per site; the names of `information` are dropped here.
    information_.insert(information_.end(), information.begin(), information.end());
    full_.push_back(full);
    reference_.push_back(reference_fit);
  }

  // Turns the per-site outcomes into one R column per field and puts everything under the names
  // the R side reads. The engine's fits and those read from a folder both pass through here, so
  // the two have the same shape.
  List list() const {
    const auto R = static_cast<R_xlen_t>(sites_.size());
    Rcpp::CharacterVector full_status(R), reference_status(R);
    Rcpp::IntegerVector full_passes(R), reference_passes(R);
    Rcpp::LogicalVector full_cap(R), reference_cap(R);
    Rcpp::NumericVector full_error(R), reference_error(R);
    for (R_xlen_t q = 0; q < R; ++q) {
      const Outcome& f = full_[static_cast<std::size_t>(q)];
      const std::optional<Outcome>& r = reference_[static_cast<std::size_t>(q)];
      full_status[q] = f.status.empty() ? Rcpp::String(NA_STRING) : Rcpp::String(f.status);
      full_passes[q] = f.passes;
      full_cap[q] = f.cap_reached;
      full_error[q] = f.constraint_error;
      // NA covers two cases, no reference fit at all and one whose status was not recorded. The
      // passes below tell them apart: they are NA only in the first case.
      reference_status[q] =
          r && !r->status.empty() ? Rcpp::String(r->status) : Rcpp::String(NA_STRING);
      reference_passes[q] = r ? r->passes : NA_INTEGER;
      // A bool has no room for NA, so both branches are int, the type R stores logicals in.
      reference_cap[q] = r ? static_cast<int>(r->cap_reached) : NA_LOGICAL;
      reference_error[q] = r ? r->constraint_error : NA_REAL;
    }
    List out;
    out["model_traits"] = model_traits;
    out["given_count"] = given_count;
    out["species"] = species;
    out["sites"] = sites_;
    // With two sites and three traits this holds eight values: the first four are the first
    // site's.
    out["multipliers"] = multipliers_;
    out["fitted"] = fitted;
    out["observed"] = observed;
    out["reference"] = reference;
    out["full_status"] = full_status;
    out["reference_status"] = reference_status;
    out["full_passes"] = full_passes;
    out["reference_passes"] = reference_passes;
    out["full_cap_reached"] = full_cap;
    out["reference_cap_reached"] = reference_cap;
    out["full_constraint_error"] = full_error;
    out["reference_constraint_error"] = reference_error;
    out["D_term"] = d_term_;
    out["information"] = information_;
    out["information_total"] = information_total;
    out["D"] = D;
    out["r2"] = r2;
    out["mean_abs"] = mean_abs;
    out["fits"] = fits;
    out["warnings"] = warnings;
    out["options"] = options;
    return out;
  }

 private:
  // Private so that they grow only through add_site() and keep their lengths in step.
  std::vector<std::string> sites_;
  std::vector<double> multipliers_, d_term_, information_;
  std::vector<Outcome> full_;
  std::vector<std::optional<Outcome>> reference_;
};

// Filled by position, in the order Outcome declares its members.
Outcome outcome_of(const maxtrait::FitDiagnostics& d) {
  return {maxtrait::status_name(d.status), d.passes, d.cap_reached, d.constraint_error};
}

List options_list(const std::string& solver, SEXP tolerance, int max_passes, int threads) {
  return List::create(Rcpp::Named("solver") = solver, Rcpp::Named("tolerance") = tolerance,
                      Rcpp::Named("max_passes") = max_passes, Rcpp::Named("threads") = threads);
}

// Sets the model's traits before the loop, as add_site() needs them, then appends each site's rows
// in the order of the fit.
List fit_list(const maxtrait::Study& study, const maxtrait::FitResult& fit) {
  FitColumns c;
  c.model_traits = fit.model_traits;
  c.given_count = static_cast<int>(fit.given.size());
  c.species = study.species();
  for (const maxtrait::SiteFit& site : fit.sites) {
    std::optional<Outcome> reference;
    // Stays empty for a model without given traits, and the reference columns of the site are then
    // NA.
    if (site.reference_fit) reference = outcome_of(*site.reference_fit);
    c.add_site(site.site, site.multipliers, site.D_term, information_of(site.information),
               outcome_of(site.full), reference);
    c.fitted.insert(c.fitted.end(), site.fitted.begin(), site.fitted.end());
    c.reference.insert(c.reference.end(), site.reference.begin(), site.reference.end());
  }
  // The abundances are copied as one block and not site by site, so the study must hold them in
  // the layout the loop gave `fitted`: all species of the first site, then those of the next.
  c.observed.assign(study.abundance().begin(), study.abundance().end());
  c.information_total = information_of(fit.information);
  c.D = fit.D;
  c.r2 = fit.r2;
  c.mean_abs = fit.mean_abs;
  c.fits = counts_of(fit.fits);
  c.warnings = warnings_of(study.warnings(), fit.warnings);
  const auto& o = fit.options;
  const bool exact = o.solver == maxtrait::SolverKind::exact;
  // The exact solver has no cap on passes to report, hence NA. The tolerance is NULL where none
  // was set.
  c.options = options_list(exact ? "exact" : "iterative",
                           o.tolerance ? Rcpp::wrap(static_cast<double>(*o.tolerance)) : R_NilValue,
                           exact ? NA_INTEGER : o.max_passes, o.threads);
  return c.list();
}

// Polls R for an interrupt without letting R jump out of the engine:
// R_ToplevelExec runs the check in a context of its own and reports the
// jump as FALSE.
void check_interrupt(void*) { R_CheckUserInterrupt(); }

// Whether the user has interrupted; once seen, kept (R has cleared it).
class InterruptPoll {
 public:
  bool operator()() {
    // Once an interrupt is seen the short circuit no longer asks R, so every later poll gives the
    // same answer, however often the engine asks.
    if (!seen_) seen_ = R_ToplevelExec(check_interrupt, nullptr) == FALSE;
    return seen_;
  }

 private:
  bool seen_ = false;
};

class RObserver : public maxtrait::TestObserver {
 public:
  explicit RObserver(bool progress) : progress_(progress) {}
  // The progress line is rewritten in place and has no line end of its own; this closes it before
  // R prints anything else, and only if a line was shown.
  ~RObserver() override {
    if (shown_) REprintf("\n");
  }

  void run_done(std::int32_t run, std::int32_t of) override {
    // Kept before the test for progress, because interrupted() reports this number even when no
    // progress is shown.
    runs_done_ = run;
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first and the last run are printed whatever the clock says, the others only 200 ms or
    // more after the last print. Runs done at 0, 50 and 250 ms print at 0 and 250.
    if (run != of && shown_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    shown_ = true;
    REprintf("\rpermutation test: %d of %d runs", static_cast<int>(run), static_cast<int>(of));
  }

  /// The runs done so far.
  int runs_done() const { return runs_done_; }

  bool cancelled() override { return interrupted_(); }

 private:
  bool progress_;
  bool shown_ = false;
  InterruptPoll interrupted_;
  int runs_done_ = 0;
  // Read only once `shown_` is true, so its initial value does not matter.
  std::chrono::steady_clock::time_point last_;
};

// The observed fit's: the sites done, and the interrupt.
class RFitObserver final : public maxtrait::FitObserver {
 public:
  // The position serves as the count of sites done, which relies on positions that start at 1 and
  // are reported in order.
  void site_done(std::int32_t position, std::int32_t) override { sites_done_ = position; }
  bool cancelled() override { return interrupted_(); }
  int sites_done() const { return sites_done_; }

 private:
  InterruptPoll interrupted_;
  int sites_done_ = 0;
};

// What R is told of a call an interrupt ended: the line, the status and
// how far it came, `done` of `of` runs or sites (`unit`).
List interrupted(const maxtrait::Error& e, const char* unit, int done, int of) {
  List out =
      List::create(Rcpp::Named("line") = e.line(), Rcpp::Named("status") = e.status(),
                   Rcpp::Named("unit") = unit, Rcpp::Named("done") = done, Rcpp::Named("of") = of);
  // A class other than failure()'s, so that R can tell a call the user stopped from one that went
  // wrong.
  out.attr("class") = "maxtrait_interrupted";
  return out;
}

// The observed fit, which an R interrupt ends within one chunk of fits:
// none, and `stopped` what R is told, when it did.
std::optional<maxtrait::FitResult> observed_fit(const maxtrait::Study& study,
                                                const maxtrait::Model& model,
                                                const maxtrait::FitOptions& options,
                                                SEXP& stopped) {
  // Declared outside the try block, so that the handler can still ask how many sites were done.
  RFitObserver observer;
  try {
    return maxtrait::fit(study, model, options, &observer);
  } catch (const maxtrait::Error& e) {
    // 130 is the status of a run ended by an interrupt (128 plus signal number 2). Every other
    // error goes on to guarded().
    if (e.status() != 130) throw;
    stopped = interrupted(e, "site", observer.sites_done(), static_cast<int>(study.sites().size()));
    return std::nullopt;
  }
}

// ---------------------------------------------------------------------------
// A command-line output folder, as the folder reader gives it: every value
// as the folder holds it, a value that was not finite (null in
// summary.json, an empty cell in a table) as NA.

double na_for_nan(double x) { return std::isnan(x) ? NA_REAL : x; }

// R tells NA from an ordinary NaN, so a NaN has to be replaced to show as missing. Infinite values
// pass unchanged.
std::vector<double> na_for_nan(std::vector<double> x) {
  for (double& v : x) v = na_for_nan(v);
  return x;
}

Rcpp::NumericVector information_of(const runfolder::InformationRecord& i) {
  return Rcpp::NumericVector::create(
      Rcpp::Named("prior") = na_for_nan(i.prior),
      Rcpp::Named("reference") = na_for_nan(i.reference), Rcpp::Named("full") = na_for_nan(i.full),
      Rcpp::Named("share_model") = na_for_nan(i.share_model),
      Rcpp::Named("share_conditioning") = na_for_nan(i.share_conditioning),
      Rcpp::Named("share_tested") = na_for_nan(i.share_tested));
}

// Each status is both index and name: its enum value picks the place, so the values must run from
// 0 to 3. A folder without counts gives four NAs that still carry their names.
Rcpp::NumericVector counts_of(const std::optional<runfolder::StatusCounts>& c) {
  Rcpp::NumericVector out(4);
  Rcpp::CharacterVector names(4);
  for (const maxent::FitStatus status : maxent::kFitStatuses) {
    const auto k = static_cast<std::size_t>(status);
    out[static_cast<R_xlen_t>(k)] = c ? static_cast<double>((*c)[k]) : NA_REAL;
    names[static_cast<R_xlen_t>(k)] = maxent::status_name(status);
  }
  out.names() = names;
  return out;
}

std::string status_of(const std::optional<maxent::FitStatus>& status) {
  return status ? maxent::status_name(*status) : std::string();
}

Rcpp::NumericVector pair_of(const std::optional<std::array<double, 2>>& pair) {
  // Two NAs and not an empty vector, so that the result has length two in either case.
  if (!pair) return Rcpp::NumericVector::create(NA_REAL, NA_REAL);
  return Rcpp::NumericVector::create(na_for_nan((*pair)[0]), na_for_nan((*pair)[1]));
}

List read_list(const std::string& dir) {
  // The lambda is called at once, which lets `r` be const although reading it needs a try block.
  // stop_at() must not return, as the lambda has nothing to give back after it.
  const runfolder::RunRecord r = [&] {
    try {
      return runfolder::read(dir);
    } catch (const runfolder::FolderError& e) {
      runfolder::stop_at(e);
    }
  }();
  const auto S = static_cast<std::size_t>(r.S);
  FitColumns c;
  for (const runfolder::ModelTrait& t : r.model) {
    c.model_traits.push_back(t.label());
    if (!t.tested) ++c.given_count;
  }
  c.species = r.fitted.species;
  // Species without a recorded name get their number: with five species and three names the last
  // two become "4" and "5".
  for (std::size_t j = c.species.size(); j < S; ++j) c.species.push_back(std::to_string(j + 1));
  c.fitted = na_for_nan(r.fitted.predicted);
  c.observed = na_for_nan(r.fitted.observed);
  c.reference = na_for_nan(r.fitted.reference);
  const runfolder::SiteMultipliers& m = r.multipliers;
  for (std::size_t q = 0; q < r.fits.size(); ++q) {
    const runfolder::SiteFits& f = r.fits[q];
    // The folder keeps one column per trait; this picks entry `q` of each to build the site's row,
    // the constant first. The row is never empty, so add_site() does not pad it: missing
    // multipliers arrive here as NaN and become NA.
    std::vector<double> multipliers{na_for_nan(m.lambda0[q])};
    for (const std::vector<double>& trait : m.by_trait) multipliers.push_back(na_for_nan(trait[q]));
    std::optional<Outcome> reference;
    if (f.reference) {
      reference = Outcome{status_of(f.reference_status), static_cast<int>(f.reference_passes),
                          f.reference_capped, na_for_nan(f.reference_error)};
    }
    c.add_site(f.quadrat, multipliers, na_for_nan(f.D_term), information_of(f.information),
               Outcome{status_of(f.full_status), static_cast<int>(f.full_passes), f.full_capped,
                       na_for_nan(f.full_error)},
               reference);
  }
  std::vector<maxtrait::Warning> warnings;
  // The record holds only texts, so `where` stays empty.
  for (const std::string& text : r.warnings) warnings.push_back({text, ""});
  c.warnings = warnings_of(warnings);
  c.information_total = information_of(r.information);
  c.D = r.D;
  c.r2 = r.r2;
  c.mean_abs = na_for_nan(r.mean_abs);
  c.fits = counts_of(r.statuses);
  const runfolder::RunOptions& o = r.options;
  c.options = options_list(o.solver == "exact" ? "exact" : "iterative",
                           o.tolerance ? Rcpp::wrap(*o.tolerance) : R_NilValue,
                           o.max_passes ? static_cast<int>(*o.max_passes) : NA_INTEGER,
                           static_cast<int>(r.threads));
  List out;
  out["fit"] = c.list();
  // The absence of everything but "fit" is how R learns that the folder holds no test.
  if (!r.test) return out;
  const runfolder::TestRecord& t = *r.test;
  out["D"] = r.D;
  out["statistics"] = na_for_nan(t.statistics);
  out["p_value"] = na_for_nan(t.p_value);
  out["null_probability"] = na_for_nan(t.null_probability);
  out["limits"] = pair_of(t.limits);
  out["runs"] = static_cast<int>(t.runs);
  out["runs_done"] = static_cast<int>(t.runs_done);
  out["stopped_early"] = t.stopped_early;
  out["interval"] = t.interval ? Rcpp::wrap(pair_of(t.interval)) : R_NilValue;
  out["exceeding"] = t.exceeding;
  out["at_least"] = t.at_least ? static_cast<double>(*t.at_least) : NA_REAL;
  out["seed"] = t.seed ? static_cast<int>(*t.seed) : NA_INTEGER;
  // mt_cpp_test() does not return this element, since its caller passed the scheme in; from a
  // folder it has to be read.
  out["permute"] = o.permute;
  out["fits"] = counts_of(t.statuses);
  out["fit_count"] = static_cast<double>(t.fit_count);
  out["fits_capped"] = static_cast<double>(t.fits_capped);
  out["worst_constraint_error"] = na_for_nan(t.worst_constraint_error);
  // The folder's warnings are one list, already given with the fit above. Empty vectors keep the
  // same shape as mt_cpp_test()'s result without repeating them.
  out["warnings"] = List::create(Rcpp::Named("text") = Rcpp::CharacterVector(),
                                 Rcpp::Named("where") = Rcpp::CharacterVector());
  return out;
}

// Runs the body of an exported function and turns its exceptions into failure() lists. The order
// of the handlers matters: std::bad_alloc is itself a std::exception and would otherwise be
// reported as an internal error.
template <typename Call>
SEXP guarded(Call call) {
  try {
    return call();
  } catch (const maxtrait::Error& e) {
    return failure(e.line(), e.status());
  } catch (const std::bad_alloc&) {
    return failure("not enough memory", 1);
  } catch (const std::exception& e) {
    return failure(std::string("internal error: ") + e.what(), 1);
  }
}

}  // namespace

// [[Rcpp::export]]
SEXP mt_cpp_fit(Rcpp::List study, Rcpp::List model, Rcpp::List options) {
  // The return type is spelled out because the two returns differ, a SEXP and a List.
  return guarded([&]() -> SEXP {
    const maxtrait::Study s = study_of(study);
    SEXP stopped = R_NilValue;
    const std::optional<maxtrait::FitResult> fit =
        observed_fit(s, model_of(model), fit_options_of(options), stopped);
    if (!fit) return stopped;
    return fit_list(s, *fit);
  });
}

// [[Rcpp::export]]
SEXP mt_cpp_read(std::string dir) {
  // The folder reader is called directly, not through the public interface, so or_error() stands
  // between it and guarded().
  return guarded([&]() -> SEXP { return api::or_error([&] { return read_list(dir); }); });
}

// [[Rcpp::export]]
SEXP mt_cpp_test(Rcpp::List study, Rcpp::List model, Rcpp::List options, Rcpp::List test_options,
                 bool progress) {
  return guarded([&]() -> SEXP {
    const maxtrait::Study s = study_of(study);
    const maxtrait::Model m = model_of(model);
    SEXP stopped = R_NilValue;
    // The test needs the observed fit, so that comes first. An interrupt here is reported in
    // sites, one during the test in runs.
    const std::optional<maxtrait::FitResult> fit =
        observed_fit(s, m, fit_options_of(options), stopped);
    if (!fit) return stopped;
    const maxtrait::TestOptions t = test_options_of(test_options);
    maxtrait::TestResult test;
    {
      // The inner block ends the observer's life, and with it the progress line, before the
      // results are built.
      RObserver observer(progress);
      try {
        test = maxtrait::test(s, m, *fit, t, &observer);
      } catch (const maxtrait::Error& e) {
        if (e.status() != 130) throw;
        return interrupted(e, "run", observer.runs_done(), t.runs);
      }
    }
    List out;
    out["fit"] = fit_list(s, *fit);
    out["D"] = test.D;
    out["statistics"] = test.statistics;
    out["p_value"] = test.p_value;
    out["null_probability"] = test.null_probability;
    out["limits"] = Rcpp::NumericVector::create(test.limits.lower, test.limits.upper);
    out["runs"] = test.runs;
    out["runs_done"] = test.runs_done;
    out["stopped_early"] = test.stopped_early;
    out["interval"] =
        test.interval
            ? Rcpp::wrap(Rcpp::NumericVector::create(test.interval->lower, test.interval->upper))
            : R_NilValue;
    out["exceeding"] = static_cast<double>(test.exceedances);
    out["at_least"] = static_cast<double>(test.at_least);
    Rcpp::NumericVector fits = counts_of(test.fits);
    out["fits"] = fits;
    out["fit_count"] = static_cast<double>(test.fit_count);
    out["fits_capped"] = static_cast<double>(test.fits_capped);
    out["worst_constraint_error"] = test.worst_constraint_error;
    // Only the test's own warnings; those of the study and the observed fit are inside "fit".
    out["warnings"] = warnings_of(test.warnings);
    return out;
  });
}
