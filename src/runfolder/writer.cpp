#include "runfolder/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "analysis/information.h"
#include "maxent/solver.h"
#include "runfolder/csv.h"
#include "runfolder/digest.h"
#include "runfolder/folder.h"
#include "runfolder/json_values.h"
#include "runfolder/names.h"
#include "runfolder/notes.h"
#include "runtime/run_stop.h"
#include "textio/file_calls.h"
#include "textio/files.h"
#include "textio/number_text.h"
#include "textio/printable.h"
#include "textio/staged_file.h"

namespace runfolder {
namespace {

namespace fs = std::filesystem;
using textio::StagedFile;
using textio::sync_directory;

/// A CSV file of the run, which warns once about values that are not finite.
struct CsvFile {
  CsvFile(const fs::path& dir, std::string name, std::string_view header)
      : file(dir, std::move(name)) {
    file.watch_content(digest);
    file.buffer().append(header).push_back('\n');
  }
  ContentDigest digest;  // of the bytes as they go out
  StagedFile file;
  bool nonfinite_noted = false;
};

/// A quadrat's rows of one CSV file, with where its first value that is
/// not finite stands, if one is not.
struct QuadratRows {
  std::string text;
  std::optional<std::string> first_nonfinite;

  /// Appends `value` as Outputs::State::number_field does, keeping where
  /// the first value that is not finite stands.
  template <class Where>
  void number(double value, Where&& where) {
    if (!append_csv_number(text, value) && !first_nonfinite) first_nonfinite = where();
  }
};

/// What the outputs make of a quadrat of the observed fit before they take
/// it in: its rows of each CSV file and its information.
struct PreparedQuadrat {
  bool no_multipliers = false;  ///< a fit on the edge, whose rows leave them empty
  analysis::Information information;
  QuadratRows multipliers;
  QuadratRows fitted;
  QuadratRows diagnostics;
};

/// `value` to 4 significant digits, for messages.
std::string rounded(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

struct QuadratRecord {
  /// The full fit lies on the edge and has no finite multipliers (the
  /// exact solver's): none are written.
  bool no_multipliers = false;
  std::int32_t position = 0;
  float number = 0.0F;
  std::vector<float> multipliers;
  analysis::FitSummary reference;
  analysis::FitSummary full;
  double D_term = 0.0;
  analysis::Information information;
};

/// "traits 1, 3", or with names "traits height (1), seed_mass (3)", each
/// name as one printable line.
std::string traits_text(const std::vector<std::int32_t>& traits,
                        const std::vector<std::string>& names) {
  if (traits.empty()) return "none";
  std::string text = traits.size() == 1 ? "trait " : "traits ";
  for (std::size_t k = 0; k < traits.size(); ++k) {
    if (k > 0) text += ", ";
    const auto column = static_cast<std::size_t>(traits[k]);
    if (column >= 1 && column <= names.size()) {
      text += textio::printable(names[column - 1]) + " (" + std::to_string(column) + ")";
    } else {
      text += std::to_string(column);
    }
  }
  return text;
}

}  // namespace

std::vector<InputDigest> input_digests(std::vector<InputDigest> digests, const InputReads* reads) {
  for (InputDigest& d : digests) {
    if (reads != nullptr) d.sha256 = reads->digest(d.path);
    if (!d.sha256) d.sha256 = sha256_of(d.path, d.why);
  }
  return digests;
}

std::string option_flag(std::string key) {
  for (char& c : key) {
    if (c == '_') c = '-';
  }
  return "--" + key;
}

struct Outputs::State {
  State(fs::path folder, RunPlan run_plan, Notes& run_notes, StudyNames study_names)
      : dir(std::move(folder)),
        plan(std::move(run_plan)),
        notes(run_notes),
        names(std::move(study_names)),
        multipliers(dir, kMultipliersFile,
                    names.traits.empty() ? kMultipliersHeader : kNamedMultipliersHeader),
        fitted(dir, kFittedFile, names.species.empty() ? kFittedHeader : kNamedFittedHeader),
        fit_diagnostics(dir, kDiagnosticsFile, kDiagnosticsHeader) {
    if (plan.test) runs.emplace(dir, kRunsFile, kRunsHeader);
  }

  fs::path dir;
  RunPlan plan;
  Notes& notes;
  StudyNames names;
  CsvFile multipliers;
  CsvFile fitted;
  CsvFile fit_diagnostics;
  std::optional<CsvFile> runs;
  bool finished = false;

  // The plan of the observed fit.
  bool planned = false;
  std::int32_t S = 0;
  std::int32_t Q = 0;
  std::int32_t C = 0;
  std::vector<std::int32_t> model_traits;
  std::vector<float> shifts;    ///< by model trait, in model_traits' order
  std::vector<float> divisors;  ///< by model trait: the sample variances

  /// The digests of the files of the run that others write, by name.
  std::map<std::string, std::unique_ptr<ContentDigest>> watched;

  std::vector<QuadratRecord> quadrats;
  std::optional<float> D;
  std::vector<float> mean_abs;
  std::optional<float> r2;
  FitTally observed_fits;
  std::vector<std::int32_t> boundary_quadrats;  ///< positions with a fit on the edge

  std::optional<numeric::PermLimits> limits;
  std::int32_t runs_planned = 0;
  std::vector<float> statistics;
  std::optional<analysis::TestSummary> test;
  FitTally permuted_fits;

  /// Appends `value` to a row of `csv`: an empty field, and the file's one
  /// warning, when it is not finite; `where` tells where it is.
  template <class Where>
  void number_field(CsvFile& csv, double value, Where&& where) {
    if (!append_csv_number(csv.file.buffer(), value)) note_nonfinite(csv, where);
  }
  /// The file's one warning about values that are not finite.
  template <class Where>
  void note_nonfinite(CsvFile& csv, Where&& where) {
    if (csv.nonfinite_noted) return;
    csv.nonfinite_noted = true;
    notes.warn(csv.file.name() + ": values that are not finite are left empty, the first " +
               where());
  }
  /// Appends a quadrat's rows to `csv`, with the file's warning when they
  /// hold its first value that is not finite.
  void take(CsvFile& csv, const QuadratRows& rows) {
    csv.file.buffer().append(rows.text);
    if (rows.first_nonfinite) note_nonfinite(csv, [&] { return *rows.first_nonfinite; });
    csv.file.row_done();
  }
  /// The rows and information of a quadrat, made on any thread.
  PreparedQuadrat prepare(const analysis::QuadratResult& quadrat) const;

  /// The site name of a quadrat position, if the run has names.
  const std::string* site(std::int32_t position) const {
    if (position < 1 || static_cast<std::size_t>(position) > names.sites.size()) return nullptr;
    return &names.sites[static_cast<std::size_t>(position) - 1];
  }

  std::string quadrat_text(std::int32_t position) const {
    if (const std::string* name = site(position)) return *name;
    if (position < 1 || static_cast<std::size_t>(position) > quadrats.size()) return "?";
    return textio::shortest_text(quadrats[static_cast<std::size_t>(position) - 1].number);
  }

  /// Warns about the fits of a phase: those on the edge (of the observed
  /// data with the exact solver, also where the outputs leave their
  /// multipliers), then those that miss their constraints or stop short.
  void warn_fits(const FitTally& t, bool permutation) {
    const analysis::FitWarningRun run{plan.exact, plan.max_passes,
                                      [this](std::int32_t at) { return quadrat_text(at); }};
    if (std::optional<std::string> text =
            analysis::boundary_warning(t, permutation, boundary_quadrats, run)) {
      if (!permutation && plan.exact) {
        *text += !plan.test
                     ? " (their multipliers are left empty in summary.json and multipliers.csv, "
                       "shown as asterisks in results.txt, and the mean multipliers and the "
                       "plots leave them out)"
                     : " (their multipliers are left empty in summary.json and multipliers.csv, "
                       "and the mean multipliers and the plots leave them out)";
      }
      notes.warn(std::move(*text));
    }
    if (std::optional<std::string> text = analysis::miss_warning(t, permutation, run)) {
      notes.warn(std::move(*text));
    }
  }

  std::vector<std::int32_t> given_traits() const {
    if (!planned) return plan.given;
    return {model_traits.begin(),
            model_traits.begin() + std::min<std::ptrdiff_t>(C, std::ssize(model_traits))};
  }
  std::vector<std::int32_t> tested_traits() const {
    if (!planned) return plan.tested;
    return {model_traits.begin() + std::min<std::ptrdiff_t>(C, std::ssize(model_traits)),
            model_traits.end()};
  }

  /// The multiplier of `trait` (0 for lambda0) for the trait measured in its
  /// own standard deviations: its term lambda x / v is (lambda / sqrt(v)) (x
  /// / sqrt(v)), with v the column's divisor, the sample variance. lambda0
  /// is the same on either scale.
  double per_sd(std::int32_t trait, float multiplier) const {
    const auto lambda = static_cast<double>(multiplier);
    if (trait == 0) return lambda;
    const auto found = std::find(model_traits.begin(), model_traits.end(), trait);
    const auto k = static_cast<std::size_t>(found - model_traits.begin());
    if (k >= divisors.size()) return std::nan("");
    return lambda / std::sqrt(static_cast<double>(divisors[k]));
  }

  /// The row of runs.csv of a run.
  void run_row(std::int32_t run, float statistic);

  Json summary(const RunDescription& description, JsonValues& v) const;
};

namespace {

Json fit_json(const analysis::FitSummary& fit, JsonValues& v, const std::string& name) {
  Json j;
  j["passes"] = fit.passes;
  j["cap_reached"] = fit.cap_reached;
  j["status"] = maxent::status_name(fit.status);
  j["constraint_error"] =
      v.number(fit.constraint_error, [&] { return name + ".constraint_error"; });
  return j;
}

/// The quadrat number of a numbers-only file: a JSON integer when it is a
/// whole number, as quadrats are numbered, else its exact double.
Json quadrat_json(float number, JsonValues& v, const std::string& name) {
  constexpr float kWholeUpTo = 0x1p62F;
  if (std::trunc(number) == number && std::fabs(number) < kWholeUpTo) {
    return Json(static_cast<std::int64_t>(number));
  }
  return v.number(static_cast<double>(number), name);
}

Json information_json(const analysis::Information& info, JsonValues& v, const std::string& name) {
  const auto share = [&](std::optional<double> value, const char* key) {
    return value ? v.number(*value, [&] { return name + "." + key; }) : Json(nullptr);
  };
  Json j;
  j["prior"] = v.number(info.prior, [&] { return name + ".prior"; });
  j["reference"] = v.number(info.reference, [&] { return name + ".reference"; });
  j["full"] = v.number(info.full, [&] { return name + ".full"; });
  j["share_model"] = share(info.share_model(), "share_model");
  j["share_conditioning"] = share(info.share_conditioning(), "share_conditioning");
  j["share_tested"] = share(info.share_tested(), "share_tested");
  return j;
}

/// The model traits `traits` of summary.json's "model": each one's column,
/// name, and the shift and divisor of its scaling, which are the entries
/// from `first` of `shifts` and `divisors` (by model trait).
Json columns_json(const std::vector<std::int32_t>& traits, const std::vector<std::string>& names,
                  const std::vector<float>& shifts, const std::vector<float>& divisors,
                  std::size_t first, JsonValues& v, const std::string& where) {
  Json list = Json::array();
  for (std::size_t i = 0; i < traits.size(); ++i) {
    const std::int32_t t = traits[i];
    const auto k = static_cast<std::size_t>(t) - 1;
    const std::string at = where + "[" + std::to_string(i) + "]";
    const auto scale = [&](const std::vector<float>& values, const char* key) {
      return first + i < values.size()
                 ? v.number(static_cast<double>(values[first + i]), at + "." + key)
                 : Json(nullptr);
    };
    list.push_back(Json{{"column", t},
                        {"name", k < names.size() ? v.text(names[k], at + ".name") : Json()},
                        {"shift", scale(shifts, "shift")},
                        {"divisor", scale(divisors, "divisor")}});
  }
  return list;
}

}  // namespace

Json Outputs::State::summary(const RunDescription& description, JsonValues& v) const {
  const bool testing = plan.test;
  Json j;
  j["schema"] = kSummarySchema;
  j["version"] = v.text(description.version, "version");
  j["commit"] = v.text(description.commit, "commit");
  Json command = Json::array();
  for (std::size_t i = 0; i < plan.command.size(); ++i) {
    command.push_back(v.text(plan.command[i], "command[" + std::to_string(i) + "]"));
  }
  j["command"] = std::move(command);

  j["options"] = plan.options(v);

  j["threads"] = description.threads;
  j["ranks"] = description.ranks;
  j["instruction_set"] = v.text(description.instruction_set, "instruction_set");
  j["started"] = utc_text(description.started);
  const std::chrono::duration<double> elapsed =
      std::chrono::steady_clock::now() - description.clock_started;
  j["elapsed_seconds"] = v.number(elapsed.count(), "elapsed_seconds");

  Json inputs = Json::array();
  const std::vector<InputDigest> digests = input_digests(plan.inputs, description.reads);
  for (std::size_t i = 0; i < digests.size(); ++i) {
    const InputDigest& d = digests[i];
    if (!d.sha256) {
      notes.warn("no SHA-256 of the " + d.role + " file in " + kSummaryFile + ": " + d.why);
    }
    Json input;
    input["role"] = d.role;
    input["path"] = v.text(d.path, "inputs[" + std::to_string(i) + "].path");
    input["format"] = d.format;
    input["sha256"] = d.sha256 ? Json(*d.sha256) : Json(nullptr);
    inputs.push_back(std::move(input));
  }
  j["inputs"] = std::move(inputs);

  j["S"] = S;
  j["Q"] = Q;
  j["lines"] = static_cast<std::int64_t>(S) * Q;
  j["model"] = Json{
      {"given", columns_json(given_traits(), names.traits, shifts, divisors, 0, v, "model.given")},
      {"test", columns_json(tested_traits(), names.traits, shifts, divisors, given_traits().size(),
                            v, "model.test")}};

  Json list = Json::array();
  analysis::Information total;  // over the quadrats, in order
  for (std::size_t q = 0; q < quadrats.size(); ++q) {
    const QuadratRecord& r = quadrats[q];
    const std::string name = "quadrats[" + std::to_string(q) + "]";
    Json quadrat;
    quadrat["position"] = r.position;
    if (const std::string* site_name = site(r.position)) {
      quadrat["quadrat"] = v.text(*site_name, name + ".quadrat");
    } else {
      quadrat["quadrat"] = quadrat_json(r.number, v, name + ".quadrat");
    }
    Json lambdas = Json::array();
    for (std::size_t i = 0; i < r.multipliers.size(); ++i) {
      lambdas.push_back(
          r.no_multipliers ? Json(nullptr) : v.number(static_cast<double>(r.multipliers[i]), [&] {
            return name + ".multipliers[" + std::to_string(i) + "]";
          }));
    }
    quadrat["multipliers"] = std::move(lambdas);
    quadrat["reference"] = C == 0 ? Json(nullptr) : fit_json(r.reference, v, name + ".reference");
    quadrat["full"] = fit_json(r.full, v, name + ".full");
    quadrat["D_term"] = v.number(r.D_term, [&] { return name + ".D_term"; });
    quadrat["information"] = information_json(r.information, v, name + ".information");
    total += r.information;
    list.push_back(std::move(quadrat));
  }
  j["quadrats"] = std::move(list);
  j["information"] = information_json(total, v, "information");
  j["fits"] = fit_statuses_json(observed_fits.statuses);

  Json mean = Json::array();
  for (std::size_t i = 0; i < mean_abs.size(); ++i) {
    mean.push_back(v.number(static_cast<double>(mean_abs[i]),
                            [&] { return "mean_abs_multipliers[" + std::to_string(i) + "]"; }));
  }
  j["mean_abs_multipliers"] = std::move(mean);
  j["r2"] = r2 ? v.number(static_cast<double>(*r2), "r2") : Json(nullptr);
  j["D"] = D ? v.number(static_cast<double>(*D), "D") : Json(nullptr);

  if (!testing) {
    j["test"] = nullptr;
  } else {
    Json t;
    t["runs"] = test ? test->runs : runs_planned;
    t["runs_done"] = statistics.size();
    t["stopped_early"] = test ? test->stopped_early : false;
    t["interval"] = test && test->interval
                        ? Json::array({v.number(test->interval->lower, "test.interval[0]"),
                                       v.number(test->interval->upper, "test.interval[1]")})
                        : Json(nullptr);
    t["seed"] = plan.seed;
    Json stats = Json::array();
    for (std::size_t i = 0; i < statistics.size(); ++i) {
      stats.push_back(v.number(static_cast<double>(statistics[i]),
                               [&] { return "test.statistics[" + std::to_string(i) + "]"; }));
    }
    t["statistics"] = std::move(stats);
    // A count, kept in single precision by the test: whole up to 2^24 runs.
    t["exceeding"] = test ? Json(static_cast<std::int64_t>(test->exceedances)) : Json(nullptr);
    t["null_probability"] =
        test ? v.number(static_cast<double>(test->null_probability), "test.null_probability")
             : Json(nullptr);
    t["at_least"] = test ? Json(test->at_least) : Json(nullptr);
    t["p_value"] = test ? v.number(test->p_value, "test.p_value") : Json(nullptr);
    t["limits"] =
        limits ? Json::array({v.number(static_cast<double>(limits->lower), "test.limits[0]"),
                              v.number(static_cast<double>(limits->upper), "test.limits[1]")})
               : Json(nullptr);
    Json fits;
    fits["count"] = permuted_fits.count;
    fits["cap_reached"] = permuted_fits.capped;
    fits["statuses"] = fit_statuses_json(permuted_fits.statuses);
    fits["worst_constraint_error"] =
        permuted_fits.count == 0
            ? Json(0.0)
            : v.number(permuted_fits.worst, "test.fits.worst_constraint_error");
    t["fits"] = std::move(fits);
    j["test"] = std::move(t);
  }
  return j;
}

Outputs::Outputs(std::filesystem::path dir, RunPlan plan, Notes& notes, StudyNames names)
    : state_(std::make_unique<State>(std::move(dir), std::move(plan), notes, std::move(names))) {}

Outputs::~Outputs() = default;

void Outputs::limits(const numeric::PermLimits& limits) { state_->limits = limits; }

void Outputs::observed_fit_started(const analysis::FitPlan& plan) {
  State& s = *state_;
  s.planned = true;
  s.S = plan.S;
  s.Q = plan.Q;
  s.C = plan.C;
  s.model_traits.assign(plan.model_traits.begin(), plan.model_traits.end());
  s.shifts.assign(plan.shifts.begin(), plan.shifts.end());
  s.divisors.assign(plan.divisors.begin(), plan.divisors.end());
  s.quadrats.reserve(static_cast<std::size_t>(std::max(plan.Q, 0)));
}

PreparedQuadrat Outputs::State::prepare(const analysis::QuadratResult& quadrat) const {
  PreparedQuadrat made;
  const std::int32_t position = quadrat.position;
  made.information =
      quadrat.predicted_log.empty()
          ? analysis::information_of(quadrat.observed, quadrat.prior, quadrat.reference_predicted,
                                     quadrat.predicted)
          : analysis::information_of_logs(quadrat.observed, quadrat.prior, quadrat.reference_log,
                                          quadrat.predicted_log);
  made.no_multipliers = plan.exact && quadrat.full.status == maxent::FitStatus::boundary;
  const bool no_multipliers = made.no_multipliers;

  const std::string at = "at quadrat position " + std::to_string(position);
  // "position,quadrat," of every row of the quadrat, each file noting its
  // own quadrat number that is not finite.
  const auto start_row = [&](QuadratRows& rows) {
    append_csv_integer(rows.text, position);
    rows.text.push_back(',');
    if (const std::string* site_name = site(position)) {
      append_csv_field(rows.text, *site_name);
    } else {
      rows.number(static_cast<double>(quadrat.quadrat_number),
                  [&] { return at + " (its quadrat number)"; });
    }
    rows.text.push_back(',');
  };

  QuadratRows& multiplier_rows = made.multipliers;
  std::string& multiplier_row = multiplier_rows.text;
  for (std::size_t i = 0; i < quadrat.multipliers.size(); ++i) {
    start_row(multiplier_rows);
    const std::int32_t trait = i == 0                        ? 0
                               : i - 1 < model_traits.size() ? model_traits[i - 1]
                                                             : static_cast<std::int32_t>(i);
    append_csv_integer(multiplier_row, trait);
    multiplier_row.push_back(',');
    if (!names.traits.empty()) {
      const auto k = static_cast<std::size_t>(trait) - 1;
      append_csv_field(multiplier_row, trait == 0                ? std::string_view("lambda0")
                                       : k < names.traits.size() ? names.traits[k]
                                                                 : std::string_view());
      multiplier_row.push_back(',');
    }
    if (!no_multipliers) {
      multiplier_rows.number(static_cast<double>(quadrat.multipliers[i]),
                             [&] { return at + ", trait " + std::to_string(trait); });
    }
    multiplier_row.push_back(',');
    if (!no_multipliers) {
      multiplier_rows.number(per_sd(trait, quadrat.multipliers[i]), [&] {
        return at + ", trait " + std::to_string(trait) + " (multiplier_per_sd)";
      });
    }
    multiplier_row.push_back('\n');
  }

  QuadratRows& fitted_rows = made.fitted;
  std::string& fitted_row = fitted_rows.text;
  const std::size_t states = std::min(
      {quadrat.observed.size(), quadrat.predicted.size(), quadrat.reference_predicted.size()});
  for (std::size_t j = 0; j < states; ++j) {
    start_row(fitted_rows);
    append_csv_integer(fitted_row, static_cast<long long>(j) + 1);
    if (j < names.species.size()) {
      fitted_row.push_back(',');
      append_csv_field(fitted_row, names.species[j]);
    }
    const auto where = [&](const char* column) {
      return [&, column] { return at + ", state " + std::to_string(j + 1) + " (" + column + ")"; };
    };
    fitted_row.push_back(',');
    fitted_rows.number(static_cast<double>(quadrat.observed[j]), where("observed"));
    fitted_row.push_back(',');
    fitted_rows.number(quadrat.predicted[j], where("predicted"));
    fitted_row.push_back(',');
    fitted_rows.number(quadrat.reference_predicted[j], where("reference"));
    fitted_row.push_back('\n');
  }

  QuadratRows& diagnostic_rows = made.diagnostics;
  std::string& row = diagnostic_rows.text;
  start_row(diagnostic_rows);
  const auto fit_fields = [&](const analysis::FitSummary& fit, const char* which) {
    append_csv_integer(row, fit.passes);
    row.push_back(',');
    append_csv_bool(row, fit.cap_reached);
    row.push_back(',');
    diagnostic_rows.number(fit.constraint_error,
                           [&] { return at + " (" + which + " constraint error)"; });
  };
  if (C > 0) {
    fit_fields(quadrat.reference, "reference");
  } else {
    row.append(",,");
  }
  row.push_back(',');
  fit_fields(quadrat.full, "full");
  const auto number = [&](std::optional<double> value, const char* which) {
    row.push_back(',');
    if (value) diagnostic_rows.number(*value, [&] { return at + " (" + which + ")"; });
  };
  const analysis::Information& information = made.information;
  number(information.prior, "information_prior");
  number(information.reference, "information_reference");
  number(information.full, "information_full");
  number(information.share_model(), "share_model");
  number(information.share_conditioning(), "share_conditioning");
  number(information.share_tested(), "share_tested");
  row.push_back(',');
  if (C > 0) row.append(maxent::status_name(quadrat.reference.status));
  row.push_back(',');
  row.append(maxent::status_name(quadrat.full.status));
  row.push_back('\n');
  return made;
}

std::any Outputs::prepare_quadrat(const analysis::QuadratResult& quadrat) const {
  return state_->prepare(quadrat);
}

void Outputs::quadrat_fitted(const analysis::QuadratResult& quadrat) {
  State& s = *state_;
  const PreparedQuadrat* prepared =
      quadrat.prepared != nullptr ? std::any_cast<PreparedQuadrat>(quadrat.prepared) : nullptr;
  std::optional<PreparedQuadrat> made;
  if (prepared == nullptr) prepared = &made.emplace(s.prepare(quadrat));
  const std::int32_t position = quadrat.position;
  s.quadrats.push_back(
      QuadratRecord{prepared->no_multipliers, position, quadrat.quadrat_number,
                    std::vector<float>(quadrat.multipliers.begin(), quadrat.multipliers.end()),
                    quadrat.reference, quadrat.full, quadrat.D_term, prepared->information});
  analysis::add_observed(s.observed_fits, s.boundary_quadrats, quadrat.reference, quadrat.full,
                         position, s.C > 0);
  s.take(s.multipliers, prepared->multipliers);
  s.take(s.fitted, prepared->fitted);
  s.take(s.fit_diagnostics, prepared->diagnostics);
}

void Outputs::observed_fit_done(const analysis::ObservedSummary& summary) {
  State& s = *state_;
  s.D = summary.D;
  s.mean_abs.assign(summary.mean_abs.begin(), summary.mean_abs.end());
  s.warn_fits(s.observed_fits, false);
  // The files of the observed fit are whole: to the disk beside the runs.
  for (CsvFile* csv : {&s.multipliers, &s.fitted, &s.fit_diagnostics}) csv->file.finish_writing();
}

void Outputs::goodness_of_fit(float r2) { state_->r2 = r2; }

void Outputs::test_started(std::int32_t runs) {
  State& s = *state_;
  s.runs_planned = runs;
  // The count is the user's: room for more grows as the runs come.
  s.statistics.reserve(static_cast<std::size_t>(std::clamp(runs, 0, 1 << 16)));
}

void Outputs::permuted_fit(std::int32_t run, std::int32_t position,
                           const analysis::FitSummary& fit) {
  state_->permuted_fits.add(fit, run, position, "full");
}

void Outputs::run_done(std::int32_t run, float statistic) {
  State& s = *state_;
  s.statistics.push_back(statistic);
  s.run_row(run, statistic);
}

const std::vector<float>& Outputs::statistics() const { return state_->statistics; }

const FitTally& Outputs::permuted_fits() const { return state_->permuted_fits; }

void Outputs::resume_test(const std::vector<float>& statistics, const FitTally& permuted_fits) {
  State& s = *state_;
  s.permuted_fits = permuted_fits;
  s.statistics = statistics;
  for (std::size_t r = 0; r < statistics.size(); ++r) {
    s.run_row(static_cast<std::int32_t>(r + 1), statistics[r]);
  }
}

void Outputs::State::run_row(std::int32_t run, float statistic) {
  if (!runs) return;
  CsvFile& csv = *runs;
  std::string& row = csv.file.buffer();
  append_csv_integer(row, run);
  row.push_back(',');
  number_field(csv, static_cast<double>(statistic),
               [&] { return "at run " + std::to_string(run); });
  row.push_back('\n');
  csv.file.row_done();
}

void Outputs::test_done(const analysis::TestSummary& summary) {
  State& s = *state_;
  s.test = summary;
  s.warn_fits(s.permuted_fits, true);
  if (s.runs) s.runs->file.finish_writing();
}

void Outputs::fit_failed(std::int32_t run, std::int32_t position, float quadrat_number,
                         const maxent::FitOutcome& outcome) {
  State& s = *state_;
  if (outcome.constraints.ok()) {
    outcome.report(s.notes.error_sink());
    return;
  }
  const maxent::CaOutcome& ca = outcome.constraints;
  const std::string* site_name = s.site(position);
  const std::string site = site_name != nullptr
                               ? "site " + textio::quoted(*site_name)
                               : "quadrat " + textio::shortest_text(quadrat_number);
  std::string cause;
  // Negative abundances are refused before any fit.
  if (std::none_of(ca.ra.begin(), ca.ra.end(), [](float a) { return a > 0.0F; })) {
    cause = "no species is present at " + site + " (every abundance is 0), so no fit exists";
  } else {
    // The trait's scaled values are 0 (its smallest, once shifted) at
    // every species present, and the fit takes the logarithm of their
    // weighted sum.
    const auto k = static_cast<std::size_t>(ca.failed_column - 1);
    const std::int32_t column = k < s.model_traits.size() ? s.model_traits[k] : 0;
    const auto named = static_cast<std::size_t>(column - 1);
    const std::string trait = named < s.names.traits.size()
                                  ? "trait " + textio::quoted(s.names.traits[named])
                                  : "trait " + std::to_string(column);
    cause = "every species present at " + site + " has the lowest value of " + trait +
            " (after shifting), so its community-weighted value is 0 and no fit exists; leave " +
            trait + " out, or use --solver exact, which fits such a site on the edge";
  }
  s.notes.line("maxtrait: " +
               (run > 0 ? "permutation run " + std::to_string(run) + ": " : std::string()) + cause);
}

void Outputs::watch_file(const std::string& name, textio::OutputFile& file) {
  auto& digest = state_->watched[name];
  digest = std::make_unique<ContentDigest>();
  file.watch_content(*digest);
}

void Outputs::finish(const RunDescription& description,
                     const std::function<void(const std::string&)>& complete) {
  State& s = *state_;
  if (s.finished) return;
  std::vector<StagedFile*> files{&s.multipliers.file, &s.fitted.file, &s.fit_diagnostics.file};
  if (s.runs) files.push_back(&s.runs->file);
  for (StagedFile* f : files) f->close();
  for (StagedFile* f : files) f->place();

  JsonValues values;
  Json summary = s.summary(description, values);
  values.warn(s.notes);
  // The warnings go last, once every warning of the run is given; a text of
  // theirs that is not UTF-8 (a path in it) gets one warning more.
  Json warnings = Json::array();
  for (std::size_t i = 0; i < s.notes.warnings().size(); ++i) {
    warnings.push_back(values.text(s.notes.warnings()[i], "warnings[" + std::to_string(i) + "]"));
  }
  values.warn(s.notes);
  if (warnings.size() < s.notes.warnings().size()) {
    warnings.push_back(s.notes.warnings().back());
  }
  summary["warnings"] = std::move(warnings);
  // The files it describes, as they are in place now: this run's CSV files
  // and the dialogue's files that the run driver wrote beside them.
  std::vector<std::string> described;
  for (const std::string& name : data_file_names(s.plan.test)) {
    std::error_code error;
    if (fs::exists(s.dir / name, error)) described.push_back(name);
  }
  // Digests of the bytes as they were written, where the run wrote them.
  std::map<std::string, std::string> written;
  for (CsvFile* csv :
       {&s.multipliers, &s.fitted, &s.fit_diagnostics, s.runs ? &*s.runs : nullptr}) {
    if (csv == nullptr) continue;
    if (std::optional<std::string> hex = csv->digest.take()) written[csv->file.name()] = *hex;
  }
  for (auto& [name, digest] : s.watched) {
    if (std::optional<std::string> hex = digest->take()) written[name] = *hex;
  }
  summary["files"] = file_digests(s.dir, described, written);

  StagedFile json(s.dir, kSummaryFile);
  json.buffer() = summary.dump(2, ' ', false, Json::error_handler_t::replace);
  json.buffer().push_back('\n');
  if (complete) complete(json.buffer());
  json.close();
  // summary.json comes last: once it is there, so is every other file.
  json.place();
  sync_directory(s.dir);
  s.finished = true;
}

void write_test_lines(std::ostream& out, const analysis::TestSummary& test,
                      const std::optional<numeric::PermLimits>& limits, double alpha) {
  out << "p-value = " << rounded(test.p_value) << " = (" << test.at_least << " + 1) / ("
      << test.runs_done << " + 1): " << test.at_least << " of " << test.runs_done
      << " runs at or above D";
  if (test.stopped_early && test.interval) {
    out << " (stopped early at run " << test.runs_done << " of " << test.runs << ": its interval ["
        << rounded(test.interval->lower) << ", " << rounded(test.interval->upper) << "] lies "
        << (test.interval->upper < alpha ? "below " : "above ") << rounded(alpha)
        << "; the p-value is an estimate from these runs)";
  }
  out << '\n';
  out << "null probability = " << textio::shortest_text(test.null_probability) << " from "
      << test.runs_done << " runs: the share strictly above D, as the dialogue gives it\n";
  if (limits) {
    out << "95 % limits for " << test.runs << " runs: " << textio::shortest_text(limits->lower)
        << " to " << textio::shortest_text(limits->upper)
        << ", how far an estimated p may stray around a true p of 0.05 (not a confidence "
           "interval for this p)\n";
  }
}

void Outputs::write_summary(std::ostream& out) const {
  const State& s = *state_;
  out << "S = " << s.S << " states, Q = " << s.Q << " quadrats\n";
  out << "model: given " << traits_text(s.given_traits(), s.names.traits) << "; tested "
      << traits_text(s.tested_traits(), s.names.traits) << '\n';
  out << "R2 = " << (s.r2 ? textio::shortest_text(*s.r2) : "-")
      << ", D = " << (s.D ? textio::shortest_text(*s.D) : "-") << '\n';
  if (s.test) write_test_lines(out, *s.test, s.limits, s.plan.alpha);
  write_closing_lines(out, s.notes.warnings().size(),
                      s.plan.out.empty() ? s.dir.string() : s.plan.out);
}

void write_closing_lines(std::ostream& out, std::size_t warnings, const std::string& folder) {
  out << "warnings: " << warnings
      << (warnings > 0 ? " (on standard error and in summary.json)" : "") << '\n';
  out << "outputs in " << textio::printable(folder) << '\n';
}

HeldResults::HeldResults(const fs::path& dir)
    : final_(dir / kResultsFile), temporary_(textio::temporary_path(dir, kResultsFile)) {}

HeldResults::~HeldResults() {
  std::error_code ignored;
  if (!placed_) fs::remove(temporary_, ignored);
}

void HeldResults::observed_fit_done(const analysis::ObservedSummary&) {
  if (::rename(temporary_.c_str(), final_.c_str()) != 0) textio::file_error_stop(errno);
  placed_ = true;
}

}  // namespace runfolder
