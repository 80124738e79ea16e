// The R side of maxtrait: R's vectors and lists to the public API's values
// and back. Nothing here computes: the study's checks, the fits and the
// test are the library's. An error of the library comes back as a value
// (class "maxtrait_failure") that the R code signals as a condition, so that
// no R error unwinds through C++ frames and no C++ exception through R.
#include "fp_rules.h"

#include <R_ext/Utils.h>
#include <Rcpp.h>

#include <chrono>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "maxtrait/maxtrait.h"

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

// Every per-site vector laid end to end, site after site; the R side makes
// them matrices by row.
List fit_list(const maxtrait::Study& study, const maxtrait::FitResult& fit) {
  const std::size_t K = fit.model_traits.size() + 1;
  const R_xlen_t Q = static_cast<R_xlen_t>(fit.sites.size());
  std::vector<double> multipliers, fitted, reference, information;
  std::vector<std::string> sites, full_status;
  // NA where the site has no reference fit (no given traits).
  Rcpp::CharacterVector reference_status(Q, NA_STRING);
  std::vector<int> full_passes, reference_passes, full_cap, reference_cap;
  std::vector<double> full_error, reference_error, d_term;
  for (R_xlen_t q = 0; q < Q; ++q) {
    const maxtrait::SiteFit& site = fit.sites[static_cast<std::size_t>(q)];
    sites.push_back(site.site);
    if (site.multipliers.empty()) {
      multipliers.insert(multipliers.end(), K, NA_REAL);
    } else {
      multipliers.insert(multipliers.end(), site.multipliers.begin(), site.multipliers.end());
    }
    fitted.insert(fitted.end(), site.fitted.begin(), site.fitted.end());
    reference.insert(reference.end(), site.reference.begin(), site.reference.end());
    const Rcpp::NumericVector info = information_of(site.information);
    information.insert(information.end(), info.begin(), info.end());
    full_status.emplace_back(maxtrait::status_name(site.full.status));
    full_passes.push_back(site.full.passes);
    full_cap.push_back(site.full.cap_reached);
    full_error.push_back(site.full.constraint_error);
    if (site.reference_fit) {
      reference_status[q] = maxtrait::status_name(site.reference_fit->status);
      reference_passes.push_back(site.reference_fit->passes);
      reference_cap.push_back(site.reference_fit->cap_reached);
      reference_error.push_back(site.reference_fit->constraint_error);
    } else {
      reference_passes.push_back(NA_INTEGER);
      reference_cap.push_back(NA_LOGICAL);
      reference_error.push_back(NA_REAL);
    }
    d_term.push_back(site.D_term);
  }
  std::vector<double> observed(study.abundance().begin(), study.abundance().end());
  const auto& o = fit.options;
  List options = List::create(
      Rcpp::Named("solver") = o.solver == maxtrait::SolverKind::exact ? "exact" : "iterative",
      Rcpp::Named("tolerance") =
          o.tolerance ? Rcpp::wrap(static_cast<double>(*o.tolerance)) : R_NilValue,
      Rcpp::Named("max_passes") = o.solver == maxtrait::SolverKind::exact
                                      ? Rcpp::wrap(NA_INTEGER)
                                      : Rcpp::wrap(o.max_passes),
      Rcpp::Named("threads") = o.threads);
  List out;
  out["model_traits"] = fit.model_traits;
  out["given_count"] = static_cast<int>(fit.given.size());
  out["species"] = study.species();
  out["sites"] = sites;
  out["multipliers"] = multipliers;
  out["fitted"] = fitted;
  out["observed"] = observed;
  out["reference"] = reference;
  out["full_status"] = full_status;
  out["reference_status"] = reference_status;
  out["full_passes"] = full_passes;
  out["reference_passes"] = reference_passes;
  out["full_cap_reached"] = Rcpp::LogicalVector(full_cap.begin(), full_cap.end());
  out["reference_cap_reached"] = Rcpp::LogicalVector(reference_cap.begin(), reference_cap.end());
  out["full_constraint_error"] = full_error;
  out["reference_constraint_error"] = reference_error;
  out["D_term"] = d_term;
  out["information"] = information;
  out["information_total"] = information_of(fit.information);
  out["D"] = fit.D;
  out["r2"] = fit.r2;
  out["mean_abs"] = fit.mean_abs;
  out["fits"] = counts_of(fit.fits);
  out["warnings"] = warnings_of(study.warnings(), fit.warnings);
  out["options"] = options;
  return out;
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
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (run != of && shown_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    shown_ = true;
    REprintf("\rpermutation test: %d of %d runs", static_cast<int>(run), static_cast<int>(of));
  }

  bool cancelled() override {
    if (!interrupted_) interrupted_ = R_ToplevelExec(check_interrupt, nullptr) == FALSE;
    return interrupted_;
  }

 private:
  bool progress_;
  bool shown_ = false;
  bool interrupted_ = false;
  std::chrono::steady_clock::time_point last_;
};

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
SEXP mt_cpp_test(Rcpp::List study, Rcpp::List model, Rcpp::List options, Rcpp::List test_options,
                 bool progress) {
  return guarded([&]() -> SEXP {
    const maxtrait::Study s = study_of(study);
    const maxtrait::Model m = model_of(model);
    const maxtrait::FitResult fit = maxtrait::fit(s, m, fit_options_of(options));
    maxtrait::TestResult test;
    {
      RObserver observer(progress);
      test = maxtrait::test(s, m, fit, test_options_of(test_options), &observer);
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
