// The R side of maxtrait: R's vectors and lists to the public API's values
// and back. Nothing here computes: the study's checks, the fits and the
// test are the library's. An error of the library comes back as a value
// (class "maxtrait_failure") that the R code signals as a condition, so that
// no R error unwinds through C++ frames and no C++ exception through R.
#include "fp_rules.h"

#include <R_ext/Utils.h>
#include <Rcpp.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "api/to_error.h"
#include "maxtrait/maxtrait.h"
#include "runfolder/names.h"
#include "runfolder/reader.h"
#include "tables/csv_table.h"

namespace {

using Rcpp::List;

std::vector<std::string> strings(SEXP x) { return Rcpp::as<std::vector<std::string>>(x); }
std::vector<double> doubles(SEXP x) { return Rcpp::as<std::vector<double>>(x); }

maxtrait::PriorKind prior_kind(const std::string& kind) {
  if (kind == "mean") return maxtrait::PriorKind::mean;
  if (kind == "given") return maxtrait::PriorKind::given;
  return maxtrait::PriorKind::uniform;
}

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

maxtrait::Model model_of(const List& m) { return {trait_refs(m["test"]), trait_refs(m["given"])}; }

maxtrait::FitOptions fit_options_of(const List& o) {
  maxtrait::FitOptions options;
  options.solver = Rcpp::as<std::string>(o["solver"]) == "exact" ? maxtrait::SolverKind::exact
                                                                 : maxtrait::SolverKind::scaling;
  // The command line reads --tolerance into single precision; so does R's.
  if (!Rf_isNull(o["tolerance"])) {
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
  options.permute = Rcpp::as<std::string>(o["permute"]) == "per-quadrat"
                        ? maxtrait::PermuteScheme::per_quadrat
                        : maxtrait::PermuteScheme::per_run;
  options.strata = Rcpp::as<std::vector<std::int32_t>>(o["strata"]);
  if (!Rf_isNull(o["stop_early_alpha"])) {
    options.stop_early_alpha = Rcpp::as<double>(o["stop_early_alpha"]);
  }
  return options;
}

List failure(const std::string& line, int status) {
  List out = List::create(Rcpp::Named("line") = line, Rcpp::Named("status") = status);
  out.attr("class") = status == 130 ? "maxtrait_interrupted" : "maxtrait_failure";
  return out;
}

List warnings_of(const std::vector<maxtrait::Warning>& a,
                 const std::vector<maxtrait::Warning>& b = {}) {
  Rcpp::CharacterVector text, where;
  for (const auto* list : {&a, &b}) {
    for (const auto& w : *list) {
      text.push_back(w.text);
      where.push_back(w.where);
    }
  }
  return List::create(Rcpp::Named("text") = text, Rcpp::Named("where") = where);
}

double optional_value(const std::optional<double>& x) { return x ? *x : NA_REAL; }

Rcpp::NumericVector information_of(const maxtrait::Information& i) {
  return Rcpp::NumericVector::create(
      Rcpp::Named("prior") = i.prior, Rcpp::Named("reference") = i.reference,
      Rcpp::Named("full") = i.full, Rcpp::Named("share_model") = optional_value(i.share_model),
      Rcpp::Named("share_conditioning") = optional_value(i.share_conditioning),
      Rcpp::Named("share_tested") = optional_value(i.share_tested));
}

Rcpp::NumericVector counts_of(const maxtrait::StatusCounts& c) {
  return Rcpp::NumericVector::create(
      Rcpp::Named("converged") = static_cast<double>(c.converged),
      Rcpp::Named("boundary") = static_cast<double>(c.boundary),
      Rcpp::Named("not_converged") = static_cast<double>(c.not_converged),
      Rcpp::Named("pass_cap") = static_cast<double>(c.pass_cap));
}

// How one fit of a site ended.
struct Outcome {
  std::string status;
  int passes = 0;
  bool cap_reached = false;
  double constraint_error = 0;
};

// A fit as the R side takes it, from the engine or from a folder: every
// per-site vector laid end to end, site after site (the R side makes them
// matrices by row).
struct FitColumns {
  std::vector<std::string> model_traits;
  int given_count = 0;
  std::vector<std::string> species;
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
    sites_.push_back(std::move(site));
    if (multipliers.empty()) {
      multipliers_.insert(multipliers_.end(), model_traits.size() + 1, NA_REAL);
    } else {
      multipliers_.insert(multipliers_.end(), multipliers.begin(), multipliers.end());
    }
    d_term_.push_back(d_term);
    information_.insert(information_.end(), information.begin(), information.end());
    full_.push_back(full);
    reference_.push_back(reference_fit);
  }

  List list() const {
    const auto R = static_cast<R_xlen_t>(sites_.size());
    Rcpp::CharacterVector full_status(R), reference_status(R);
    Rcpp::IntegerVector full_passes(R), reference_passes(R);
    Rcpp::LogicalVector full_cap(R), reference_cap(R);
    Rcpp::NumericVector full_error(R), reference_error(R);
    for (R_xlen_t q = 0; q < R; ++q) {
      const Outcome& f = full_[static_cast<std::size_t>(q)];
      const std::optional<Outcome>& r = reference_[static_cast<std::size_t>(q)];
      full_status[q] = f.status;
      full_passes[q] = f.passes;
      full_cap[q] = f.cap_reached;
      full_error[q] = f.constraint_error;
      reference_status[q] = r ? Rcpp::String(r->status) : Rcpp::String(NA_STRING);
      reference_passes[q] = r ? r->passes : NA_INTEGER;
      reference_cap[q] = r ? static_cast<int>(r->cap_reached) : NA_LOGICAL;
      reference_error[q] = r ? r->constraint_error : NA_REAL;
    }
    List out;
    out["model_traits"] = model_traits;
    out["given_count"] = given_count;
    out["species"] = species;
    out["sites"] = sites_;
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
  std::vector<std::string> sites_;
  std::vector<double> multipliers_, d_term_, information_;
  std::vector<Outcome> full_;
  std::vector<std::optional<Outcome>> reference_;
};

Outcome outcome_of(const maxtrait::FitDiagnostics& d) {
  return {maxtrait::status_name(d.status), d.passes, d.cap_reached, d.constraint_error};
}

List options_list(const std::string& solver, SEXP tolerance, int max_passes, int threads) {
  return List::create(Rcpp::Named("solver") = solver, Rcpp::Named("tolerance") = tolerance,
                      Rcpp::Named("max_passes") = max_passes, Rcpp::Named("threads") = threads);
}

List fit_list(const maxtrait::Study& study, const maxtrait::FitResult& fit) {
  FitColumns c;
  c.model_traits = fit.model_traits;
  c.given_count = static_cast<int>(fit.given.size());
  c.species = study.species();
  for (const maxtrait::SiteFit& site : fit.sites) {
    std::optional<Outcome> reference;
    if (site.reference_fit) reference = outcome_of(*site.reference_fit);
    c.add_site(site.site, site.multipliers, site.D_term, information_of(site.information),
               outcome_of(site.full), reference);
    c.fitted.insert(c.fitted.end(), site.fitted.begin(), site.fitted.end());
    c.reference.insert(c.reference.end(), site.reference.begin(), site.reference.end());
  }
  c.observed.assign(study.abundance().begin(), study.abundance().end());
  c.information_total = information_of(fit.information);
  c.D = fit.D;
  c.r2 = fit.r2;
  c.mean_abs = fit.mean_abs;
  c.fits = counts_of(fit.fits);
  c.warnings = warnings_of(study.warnings(), fit.warnings);
  const auto& o = fit.options;
  const bool exact = o.solver == maxtrait::SolverKind::exact;
  c.options = options_list(exact ? "exact" : "iterative",
                           o.tolerance ? Rcpp::wrap(static_cast<double>(*o.tolerance)) : R_NilValue,
                           exact ? NA_INTEGER : o.max_passes, o.threads);
  return c.list();
}

// Polls R for an interrupt without letting R jump out of the engine:
// R_ToplevelExec runs the check in a context of its own and reports the
// jump as FALSE.
void check_interrupt(void*) { R_CheckUserInterrupt(); }

class RObserver : public maxtrait::TestObserver {
 public:
  explicit RObserver(bool progress) : progress_(progress) {}
  ~RObserver() override {
    if (shown_) REprintf("\n");
  }

  void run_done(std::int32_t run, std::int32_t of) override {
    runs_done_ = run;
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (run != of && shown_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    shown_ = true;
    REprintf("\rpermutation test: %d of %d runs", static_cast<int>(run), static_cast<int>(of));
  }

  /// The runs done so far.
  int runs_done() const { return runs_done_; }

  bool cancelled() override {
    if (!interrupted_) interrupted_ = R_ToplevelExec(check_interrupt, nullptr) == FALSE;
    return interrupted_;
  }

 private:
  bool progress_;
  bool shown_ = false;
  bool interrupted_ = false;
  int runs_done_ = 0;
  std::chrono::steady_clock::time_point last_;
};

// ---------------------------------------------------------------------------
// A command-line output folder, through the folder reader: the values of
// its summary.json, and fitted.csv's columns, which the record keeps in
// single precision, read here as the doubles they name.

using runfolder::Json;

class FolderValues {
 public:
  explicit FolderValues(const runfolder::Summary& s) : s_(s) {}

  double number(const Json& parent, std::string_view where, const char* key) const {
    const Json& value = s_.at(parent, where, key);
    return value.is_null() ? NA_REAL : s_.number(value, where);
  }
  std::vector<double> numbers(const Json& parent, std::string_view where, const char* key) const {
    std::vector<double> out;
    const Json& list = s_.array(parent, where, key);
    for (const Json& value : list)
      out.push_back(value.is_null() ? NA_REAL : s_.number(value, where));
    return out;
  }
  Rcpp::NumericVector information(const Json& parent, std::string_view where) const {
    const Json& i = s_.object(parent, where, "information");
    const char* keys[] = {"prior",       "reference",          "full",
                          "share_model", "share_conditioning", "share_tested"};
    Rcpp::NumericVector out(6);
    Rcpp::CharacterVector names(6);
    for (int k = 0; k < 6; ++k) {
      out[k] = number(i, "information", keys[k]);
      names[k] = keys[k];
    }
    out.names() = names;
    return out;
  }
  Rcpp::NumericVector counts(const Json& parent, std::string_view where) const {
    const char* keys[] = {"converged", "boundary", "not_converged", "pass_cap"};
    Rcpp::NumericVector out(4);
    Rcpp::CharacterVector names(4);
    for (int k = 0; k < 4; ++k) {
      out[k] = static_cast<double>(s_.integer(parent, where, keys[k]));
      names[k] = keys[k];
    }
    out.names() = names;
    return out;
  }
  // A site's name, or its quadrat number as the file writes it.
  std::string site(const Json& quadrat) const {
    const Json& name = s_.at(quadrat, "quadrats", "quadrat");
    return name.is_string() ? name.get<std::string>() : name.dump();
  }

 private:
  const runfolder::Summary& s_;
};

double exact(const std::string& text, const tables::TableFile& file, long line) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) {
    runtime::error_stop("MT-17", std::string(runfolder::kFittedFile) + " in " + file.path() +
                                     " is not a table a run writes: line " + std::to_string(line) +
                                     " has \"" + text + "\" where a number belongs");
  }
  return value;
}

struct FittedColumns {
  std::vector<std::string> species;
  std::vector<double> observed, predicted, reference;
};

FittedColumns read_fitted(const std::string& dir, std::size_t S) {
  tables::TableFile file(dir + "/" + runfolder::kFittedFile, "fitted table",
                         tables::Separator::comma);
  tables::Row row;
  FittedColumns out;
  if (!file.next(row)) return out;
  const std::vector<std::string> header = row.cells;
  const auto column = [&](const char* name) {
    for (std::size_t c = 0; c < header.size(); ++c) {
      if (header[c] == name) return static_cast<long>(c);
    }
    return -1L;
  };
  const long species = column("species"), observed = column("observed"),
             predicted = column("predicted"), reference = column("reference");
  while (file.next(row)) {
    const auto cell = [&](long c) { return row.cells.at(static_cast<std::size_t>(c)); };
    if (species >= 0 && out.species.size() < S) out.species.push_back(cell(species));
    if (species < 0 && out.species.size() < S) out.species.push_back(cell(column("state")));
    out.observed.push_back(exact(cell(observed), file, row.line));
    out.predicted.push_back(exact(cell(predicted), file, row.line));
    out.reference.push_back(exact(cell(reference), file, row.line));
  }
  return out;
}

List read_list(const std::string& dir) {
  const runfolder::RunRecord record = [&] {
    try {
      return runfolder::read(dir);
    } catch (const runfolder::FolderError& e) {
      runfolder::stop_at(e);
    }
  }();
  const runfolder::Summary& s = record.summary;
  const FolderValues v(s);
  const Json& root = s.root();
  const std::size_t S = static_cast<std::size_t>(record.S);
  std::vector<std::string> model_traits;
  int given = 0;
  for (const auto& t : record.model) {
    model_traits.push_back(t.label());
    if (!t.tested) ++given;
  }
  const std::size_t K = model_traits.size() + 1;
  FittedColumns fitted = read_fitted(dir, S);
  FitColumns c;
  c.model_traits = model_traits;
  c.given_count = given;
  c.species = std::move(fitted.species);
  c.fitted = std::move(fitted.predicted);
  c.observed = std::move(fitted.observed);
  c.reference = std::move(fitted.reference);
  const auto outcome = [&](const Json& fit, std::string_view where) {
    return Outcome{s.text(fit, where, "status"), static_cast<int>(s.integer(fit, where, "passes")),
                   s.boolean(fit, where, "cap_reached"), v.number(fit, where, "constraint_error")};
  };
  for (const Json& quadrat : s.array(root, "", "quadrats")) {
    const Json& lambda = s.at(quadrat, "quadrats", "multipliers");
    const bool finite = lambda.is_array() && lambda.size() == K;
    std::optional<Outcome> reference;
    if (const Json* ref = s.object_or_null(quadrat, "quadrats", "reference");
        ref != nullptr && given > 0) {
      reference = outcome(*ref, "reference");
    }
    c.add_site(v.site(quadrat),
               finite ? v.numbers(quadrat, "quadrats", "multipliers") : std::vector<double>{},
               v.number(quadrat, "quadrats", "D_term"), v.information(quadrat, "quadrats"),
               outcome(s.object(quadrat, "quadrats", "full"), "full"), reference);
  }
  std::vector<maxtrait::Warning> warnings;
  for (const Json& w : s.array(root, "", "warnings")) {
    warnings.push_back({w.is_string() ? w.get<std::string>() : s.text(w, "warnings", "text"), ""});
  }
  c.warnings = warnings_of(warnings);
  c.information_total = v.information(root, "");
  c.D = record.D;
  c.r2 = record.r2;
  c.mean_abs = v.numbers(root, "", "mean_abs_multipliers");
  c.fits = v.counts(s.object(root, "", "fits"), "fits");
  const Json& options = s.object(root, "", "options");
  c.options = options_list(s.text(options, "options", "solver") == "exact" ? "exact" : "iterative",
                           s.at(options, "options", "tolerance").is_null()
                               ? R_NilValue
                               : Rcpp::wrap(v.number(options, "options", "tolerance")),
                           s.at(options, "options", "max_passes").is_null()
                               ? NA_INTEGER
                               : static_cast<int>(s.integer(options, "options", "max_passes")),
                           static_cast<int>(s.integer(root, "", "threads")));
  const List fit = c.list();
  List out;
  out["fit"] = fit;
  const Json& test = s.at(root, "", "test");
  if (test.is_null()) return out;
  out["D"] = record.D;
  out["statistics"] = v.numbers(test, "test", "statistics");
  out["p_value"] = v.number(test, "test", "p_value");
  out["null_probability"] = v.number(test, "test", "null_probability");
  out["limits"] = v.numbers(test, "test", "limits");
  out["runs"] = static_cast<int>(s.integer(test, "test", "runs"));
  out["runs_done"] = static_cast<int>(s.integer(test, "test", "runs_done"));
  out["stopped_early"] = s.boolean(test, "test", "stopped_early");
  out["interval"] = s.at(test, "test", "interval").is_null()
                        ? R_NilValue
                        : Rcpp::wrap(v.numbers(test, "test", "interval"));
  out["exceeding"] = static_cast<double>(s.integer(test, "test", "exceeding"));
  out["at_least"] = static_cast<double>(s.integer(test, "test", "at_least"));
  out["seed"] = static_cast<int>(s.integer(test, "test", "seed"));
  out["permute"] = s.text(options, "options", "permute");
  const Json& runs = s.object(test, "test", "fits");
  out["fits"] = v.counts(s.object(runs, "test.fits", "statuses"), "test.fits.statuses");
  out["fit_count"] = static_cast<double>(s.integer(runs, "test.fits", "count"));
  out["warnings"] = List::create(Rcpp::Named("text") = Rcpp::CharacterVector(),
                                 Rcpp::Named("where") = Rcpp::CharacterVector());
  return out;
}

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
  return guarded([&]() -> SEXP {
    const maxtrait::Study s = study_of(study);
    const maxtrait::FitResult fit = maxtrait::fit(s, model_of(model), fit_options_of(options));
    return fit_list(s, fit);
  });
}

// [[Rcpp::export]]
SEXP mt_cpp_read(std::string dir) {
  return guarded([&]() -> SEXP { return api::or_error([&] { return read_list(dir); }); });
}

// [[Rcpp::export]]
SEXP mt_cpp_test(Rcpp::List study, Rcpp::List model, Rcpp::List options, Rcpp::List test_options,
                 bool progress) {
  return guarded([&]() -> SEXP {
    const maxtrait::Study s = study_of(study);
    const maxtrait::Model m = model_of(model);
    const maxtrait::FitResult fit = maxtrait::fit(s, m, fit_options_of(options));
    maxtrait::TestResult test;
    {
      RObserver observer(progress);
      try {
        test = maxtrait::test(s, m, fit, test_options_of(test_options), &observer);
      } catch (const maxtrait::Error& e) {
        if (e.status() != 130) throw;
        List stopped =
            List::create(Rcpp::Named("line") = e.line(), Rcpp::Named("status") = e.status(),
                         Rcpp::Named("runs_done") = observer.runs_done());
        stopped.attr("class") = "maxtrait_interrupted";
        return stopped;
      }
    }
    List out;
    out["fit"] = fit_list(s, fit);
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
    out["warnings"] = warnings_of(test.warnings);
    return out;
  });
}
