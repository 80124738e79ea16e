/*
 * Turns the settings of a batch run into the record kept with its output folder: the options as
 * JSON, the list of input files, and a plan that bundles both. options_json is the single source
 * of the option values: option_values flattens it into key and text pairs, and run_plan wraps it
 * in a callback. input_files likewise feeds both the plan and input_digests, so the two name the
 * same files in the same order. The trait sets are read from options.test and options.given, so
 * for a trait table they must be resolved before these functions are called.
 */
#include "batch/folder_record.h"

#include "runfolder/digest.h"
#include "runfolder/json_values.h"

namespace batch {
namespace {

using runfolder::Json;
using runfolder::JsonValues;

// The automatic mode leaves the switch and shares the final return, so a value outside the
// enumerators also gives "auto". With no default label, a compiler can warn when a new mode is
// left out.
const char* progress_name(ProgressMode mode) {
  switch (mode) {
    case ProgressMode::always:
      return "always";
    case ProgressMode::never:
      return "never";
    case ProgressMode::automatic:
      break;
  }
  return "auto";
}

const char* format_name(FileFormat format) {
  switch (format) {
    case FileFormat::csv:
      return "csv";
    case FileFormat::tsv:
      return "tsv";
    case FileFormat::numbers:
      break;
  }
  return "numbers";
}

// Whatever is not per_run is written as "per-quadrat", so a third scheme would need its own case
// here.
const char* permute_name(numeric::PermuteScheme scheme) {
  return scheme == numeric::PermuteScheme::per_run ? "per-run" : "per-quadrat";
}

/// summary.json's "options" of a run with `options`.
Json options_json(const BatchOptions& options, JsonValues& v) {
  // The keys are the same whatever the command; a setting that does not apply is null. Without
  // this test a fit would record the default 999 runs as if it had permuted.
  const bool testing = options.command == Command::test;
  Json o;
  o["traits"] = v.text(options.traits_file, "options.traits");
  // A trait table's header names its traits: --trait-count is for
  // numbers-only trait files.
  o["trait_count"] = format_of(options, options.traits_file) == FileFormat::numbers
                         ? Json(options.trait_count)
                         : Json(nullptr);
  // An empty path means the input was not given, and null keeps that apart from a file name.
  o["abundance"] = options.abundance_file.empty()
                       ? Json(nullptr)
                       : v.text(options.abundance_file, "options.abundance");
  o["community"] = options.community_file.empty()
                       ? Json(nullptr)
                       : v.text(options.community_file, "options.community");
  o["format"] = options.format ? Json(format_name(*options.format)) : Json(nullptr);
  o["relative"] = options.relative;
  o["prior"] = options.prior.empty() ? Json(nullptr) : v.text(options.prior, "options.prior");
  o["quadrats"] = options.quadrats ? Json(*options.quadrats) : Json(nullptr);
  // These are the resolved trait numbers from 1, not the names typed; they stay empty for a trait
  // table until its header has been read.
  o["test"] = options.test;
  o["given"] = options.given;
  o["solver"] = options.exact ? "exact" : "iterative";
  // The iterative solver's settings: null with the exact solver (whose
  // fixed 1e-12 results.txt records as the tolerance).
  o["tolerance"] = options.exact
                       ? Json(nullptr)
                       : v.number(static_cast<double>(options.tolerance), "options.tolerance");
  o["max_passes"] = options.exact ? Json(nullptr) : Json(options.max_passes);
  // --runs and --seed belong to test runs: null in fit runs.
  o["runs"] = testing ? Json(options.runs) : Json(nullptr);
  // The seed as given, so the default shows as -1 and not as a seed derived from it.
  o["seed"] = testing ? Json(options.seed) : Json(nullptr);
  o["permute"] = testing ? Json(permute_name(options.permute)) : Json(nullptr);
  o["strata"] =
      testing && !options.strata.empty() ? v.text(options.strata, "options.strata") : Json(nullptr);
  o["stop_early"] = testing ? Json(options.stop_early) : Json(nullptr);
  // Alpha matters only to early stopping: a test without it records null, not the default 0.05.
  o["alpha"] = testing && options.stop_early ? Json(options.alpha) : Json(nullptr);
  o["checkpoint"] = testing && !options.checkpoint.empty()
                        ? v.text(options.checkpoint, "options.checkpoint")
                        : Json(nullptr);
  o["checkpoint_every"] =
      testing && !options.checkpoint.empty() ? Json(options.checkpoint_every) : Json(nullptr);
  o["threads"] = options.threads ? Json(*options.threads) : Json(nullptr);
  o["out"] = v.text(options.out, "options.out");
  o["overwrite"] = options.overwrite;
  o["quiet"] = options.quiet;
  o["progress"] = progress_name(options.progress);
  return o;
}

}  // namespace

std::vector<InputDigest> input_files(const BatchOptions& options) {
  // The pointers refer into `options`, which outlives this local list.
  std::vector<std::pair<const char*, const std::string*>> files{{"traits", &options.traits_file}};
  if (options.community_file.empty()) {
    files.emplace_back("abundance", &options.abundance_file);
  } else {
    files.emplace_back("community", &options.community_file);
  }
  // "uniform" and "mean" are keywords, not paths: "priors.csv" is listed as an input, while a file
  // named exactly "mean" would have to be given as "./mean".
  const bool prior_file =
      !options.prior.empty() && options.prior != "uniform" && options.prior != "mean";
  if (prior_file) files.emplace_back("prior", &options.prior);
  // Same condition as for "strata" in options_json, so a strata file is listed exactly when it is
  // recorded as an option.
  if (options.command == Command::test && !options.strata.empty()) {
    files.emplace_back("strata", &options.strata);
  }
  std::vector<InputDigest> inputs;
  for (const auto& [role, path] : files) {
    inputs.push_back({role, *path, std::nullopt, {}, format_name(format_of(options, *path))});
  }
  return inputs;
}

std::vector<std::pair<std::string, std::string>> option_values(const BatchOptions& options) {
  JsonValues values;
  std::vector<std::pair<std::string, std::string>> fields;
  const Json object = options_json(options, values);
  for (auto it = object.begin(); it != object.end(); ++it) {
    // Each value is compact JSON text, so a string keeps its quotes and a missing setting reads
    // null. Invalid UTF-8, possible in a path, is replaced; the default handler would throw.
    fields.emplace_back(it.key(), it->dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  return fields;
}


std::vector<InputDigest> input_digests(const BatchOptions& options,
                                       const runfolder::InputReads* reads) {
  return runfolder::input_digests(input_files(options), reads);
}

runfolder::RunPlan run_plan(const BatchOptions& options) {
  runfolder::RunPlan plan;
  plan.test = options.command == Command::test;
  plan.exact = options.exact;
  plan.max_passes = options.max_passes;
  plan.seed = options.seed;
  plan.alpha = options.alpha;
  plan.command = options.arguments;
  plan.given = options.given;
  plan.tested = options.test;
  plan.out = options.out;
  plan.inputs = input_files(options);
  // The lambda holds its own copy of the options, so the plan may outlive the argument; changes
  // made to the caller's options afterwards do not reach it.
  plan.options = [options](JsonValues& values) { return options_json(options, values); };
  return plan;
}

}  // namespace batch
