#include "batch/batch_run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string_view>
#include <system_error>

#include "analysis/in_order.h"
#include "analysis/results_text.h"
#include "analysis/run_observer.h"
#include "api/engine.h"
#include "api/study_data.h"
#include "batch/diagnostics.h"
#include "batch/folder_record.h"
#include "batch/merge_command.h"
#include "batch/progress.h"
#include "batch/refusal.h"
#include "batch/version.h"
#include "checkpoint/checkpoint.h"
#include "cluster/job.h"
#include "input/abundance.h"
#include "input/trait_matrix.h"
#include "input/trait_sets.h"
#include "maxtrait/maxtrait.h"
#include "options/trait_lists.h"
#include "report/report.h"
#include "rundriver/input_echoes.h"
#include "rundriver/threads.h"
#include "runfolder/digest.h"
#include "runfolder/folder.h"
#include "runfolder/names.h"
#include "runfolder/writer.h"
#include "runtime/interrupt.h"
#include "runtime/run_stop.h"
#include "tables/study_tables.h"
#include "textio/files.h"
#include "textio/printable.h"
#include "textio/read_watch.h"
#include "textio/staged_file.h"

namespace fs = std::filesystem;

namespace batch {
namespace {

using checkpoint::Checkpoint;
using checkpoint::Checkpointer;
using runfolder::InputReads;
using runfolder::kObservedPredictedFile;
using runfolder::kResultsFile;
using runfolder::kRunsFile;
using runfolder::option_flag;
using runfolder::StudyNames;

/// Refuses `flag` `given` when its `folder` can neither be made nor
/// written into.
void check_usable_folder(std::string_view flag, const std::string& given,
                         const std::string& folder) {
  if (std::optional<std::string> line = unusable_folder_refusal(flag, given, folder)) {
    throw Refusal{std::move(*line), false};
  }
}

/// Refuses an input file that cannot be read, the checkpoint a resume goes
/// on from among them, naming its flag and path.
void check_readable_inputs(const BatchOptions& options) {
  for (const InputDigest& input : input_files(options)) {
    if (std::optional<std::string> line = unreadable_input_refusal("--" + input.role, input.path)) {
      throw Refusal{std::move(*line), false};
    }
  }
  if (!options.resume) return;
  std::error_code error;
  if (options.default_checkpoint && !fs::exists(fs::symlink_status(options.checkpoint, error))) {
    throw Refusal{"--resume: --out " + textio::printable(options.out) + " holds no checkpoint (" +
                      kDefaultCheckpointFile + "); to start the test anew, leave out --resume",
                  false};
  }
  if (std::optional<std::string> line = unreadable_input_refusal(
          options.default_checkpoint ? "--resume" : "--checkpoint", options.checkpoint)) {
    if (!fs::exists(fs::symlink_status(options.checkpoint, error))) {
      line->append("; to start the test anew, leave out --resume");
    }
    throw Refusal{std::move(*line), false};
  }
}

/// The input file that `path` is, if it is one: its role.
std::optional<std::string> input_role(const BatchOptions& options, const std::string& path) {
  const std::optional<textio::FileId> id = textio::existing_file_id(path);
  if (!id) return std::nullopt;
  for (const InputDigest& input : input_files(options)) {
    if (textio::existing_file_id(input.path) == id) return input.role;
  }
  return std::nullopt;
}

std::string role_text(const std::string& role) { return role == "traits" ? "trait matrix" : role; }

/// What every process of a job must hold alike to run the test of
/// `options`: the program, every option but the thread count (each
/// process's own) and the checkpoint's (which process 0 alone keeps, and
/// leaves out where an input has no SHA-256), and each input with its
/// SHA-256.
cluster::TestIdentity test_identity(const BatchOptions& options) {
  const VersionInfo version = version_info();
  cluster::TestIdentity identity{
      {"program", "maxtrait " + version.version + " (commit " + version.commit + ")"}};
  for (const auto& [key, value] : option_values(options, fit_options_of(options))) {
    if (key != "threads" && key != "checkpoint" && key != "checkpoint_every") {
      identity.emplace_back(option_flag(key), textio::printable(value));
    }
  }
  for (const InputDigest& input : input_digests(options)) {
    identity.emplace_back(role_text(input.role) + " file",
                          textio::printable(input.path) + " with SHA-256 " +
                              input.sha256.value_or("unknown (" + input.why + ")"));
  }
  return identity;
}

/// Refuses outputs that would replace an input, and earlier outputs
/// unless they may be replaced: those of either command, since a fit
/// replaces a test's outputs, its runs.csv included, and those of the test
/// that a resume takes up.
void check_output_folder(const BatchOptions& options) {
  const fs::path dir(options.out);
  std::error_code error;
  if (fs::exists(dir, error) && !fs::is_directory(dir, error)) {
    throw Refusal{"--out " + textio::printable(options.out) + " is not a folder"};
  }
  check_usable_folder("--out", options.out, options.out);
  if (!options.overwrite && !options.resume &&
      textio::existing_file_id((dir / kDefaultCheckpointFile).string())) {
    throw Refusal{"--out " + textio::printable(options.out) +
                  " holds the checkpoint of a test that did not end (" + kDefaultCheckpointFile +
                  "): run that test again with --resume to go on with it, or add --overwrite to "
                  "start anew"};
  }
  for (const std::string& name : runfolder::output_names(true)) {
    const std::string path = (dir / name).string();
    if (!textio::existing_file_id(path)) continue;
    if (const std::optional<std::string> role = input_role(options, path)) {
      throw Refusal{"--out " + textio::printable(options.out) + ": " + name + " is the " +
                    role_text(*role) + " file, which an output may not replace"};
    }
    if (!options.overwrite && !options.resume) {
      throw Refusal{"--out " + textio::printable(options.out) + " already holds " + name +
                    "; add --overwrite to replace the outputs there"};
    }
  }
  if (options.resume) {
    if (const std::optional<std::string> unlike = runfolder::unlike_summary(dir)) {
      throw Refusal{"--resume: " + *unlike};
    }
  }
}

/// The checkpoint a test run starts from: refuses a --checkpoint file that
/// is an input or an output of the run, and an earlier checkpoint without
/// --resume or --overwrite; with --resume, reads it into `resumed` and
/// refuses one that this run cannot take up. The digests of its inputs are
/// those of the bytes read so far (`reads`), else of the files now; without
/// one, the default checkpoint is left out (one warning: nothing in
/// `options` then), and --checkpoint FILE or --resume refused.
std::optional<Checkpoint> checkpoint_base(BatchOptions& options, const InputReads& reads,
                                          std::optional<Checkpoint>& resumed,
                                          Diagnostics& diagnostics) {
  const std::string& path = options.checkpoint;
  const std::string shown = textio::printable(path);
  std::error_code error;
  if (fs::is_directory(path, error)) throw Refusal{"--checkpoint " + shown + " is a folder"};
  if (const std::optional<std::string> role = input_role(options, path)) {
    throw Refusal{"--checkpoint " + shown + " is the " + role_text(*role) +
                  " file, which the checkpoint may not replace"};
  }
  const fs::path folder = fs::path(path).parent_path();
  check_usable_folder("--checkpoint", path, folder.empty() ? "." : folder.string());
  // The place a name leads to, without the empty name a final slash adds.
  const auto place = [&error](const std::string& name) {
    const fs::path at = fs::weakly_canonical(fs::absolute(name, error), error);
    return at.has_filename() ? at : at.parent_path();
  };
  const fs::path file = place(path);
  if (file == place(options.out)) {
    throw Refusal{"--checkpoint " + shown +
                  " is the output folder of the run; give the checkpoint a name of its own"};
  }
  for (const std::string& name : runfolder::output_names(true)) {
    if (file == place((fs::path(options.out) / name).string())) {
      throw Refusal{"--checkpoint " + shown + " is the output " + name +
                    " of the run; give the checkpoint a name of its own"};
    }
  }
  Checkpoint base;
  const VersionInfo version = version_info();
  base.version = version.version;
  base.commit = version.commit;
  base.command = options.arguments;
  base.options = option_values(options, fit_options_of(options));
  base.inputs = input_digests(options, &reads);
  for (const InputDigest& input : base.inputs) {
    if (input.sha256) continue;
    const std::string named =
        "the " + role_text(input.role) + " file " + textio::printable(input.path);
    if (options.default_checkpoint && !options.resume) {
      diagnostics.warn("the test keeps no checkpoint in --out " + textio::printable(options.out) +
                       ": " + named + " has no SHA-256 (" + input.why +
                       ") to tell at a resume that it is unchanged, so a test stopped before "
                       "its end cannot be resumed; give the input as a file to keep one");
      options.checkpoint.clear();
      options.default_checkpoint = false;
      return std::nullopt;
    }
    throw Refusal{std::string(options.default_checkpoint ? "--resume" : "--checkpoint") +
                  " needs the SHA-256 of every input, to tell at a resume that they are "
                  "unchanged, and " +
                  named + " has none: " + input.why};
  }
  if (options.resume) {
    try {
      resumed = checkpoint::read_checkpoint(path);
    } catch (const checkpoint::UnusableCheckpoint& unusable) {
      throw Refusal{"--resume: the checkpoint " + shown + " cannot be used: " + unusable.reason};
    }
    if (const std::optional<std::string> mismatch =
            checkpoint::resume_mismatch(*resumed, base, path)) {
      throw Refusal{"--resume: " + *mismatch};
    }
    if (resumed->position.runs_done > options.runs) {
      throw Refusal{"--resume: the checkpoint " + shown + " holds more runs than --runs"};
    }
  } else if (fs::exists(path, error) && !options.overwrite) {
    throw Refusal{"--checkpoint " + shown +
                  " already exists: add --resume to go on with its test, or --overwrite to "
                  "start the test anew"};
  }
  return base;
}

/// The trait sets a command line names.
input::TraitSets trait_sets_of(const BatchOptions& options) {
  // The command line was checked: at most 30 traits in the two sets.
  input::TraitSets sets;
  sets.n_sig = static_cast<std::int32_t>(options.test.size());
  sets.n_cond = static_cast<std::int32_t>(options.given.size());
  std::copy(options.test.begin(), options.test.end(), sets.sig_traits.begin());
  std::copy(options.given.begin(), options.given.end(), sets.cond_traits.begin());
  return sets;
}

tables::Separator separator_of(FileFormat format) {
  return format == FileFormat::tsv ? tables::Separator::tab : tables::Separator::comma;
}

tables::PriorChoice prior_choice(const BatchOptions& options) {
  tables::PriorChoice choice;
  if (options.prior == "uniform") {
    choice.kind = tables::PriorChoice::Kind::uniform;
  } else if (options.prior == "mean") {
    choice.kind = tables::PriorChoice::Kind::mean;
  } else if (!options.prior.empty()) {
    choice.kind = tables::PriorChoice::Kind::file;
    choice.path = options.prior;
  }
  return choice;
}

/// The separator of an input file of `format`; none for numbers only.
std::optional<tables::Separator> table_separator(FileFormat format) {
  if (format == FileFormat::numbers) return std::nullopt;
  return separator_of(format);
}

/// Reads the study of a run, each file once, into a Study, and the names of
/// its tables into `names` (none for numbers-only files); tells its
/// warnings. Completes the options of a trait table: T, and the trait
/// numbers of the names in --test and --given (Refusal for lists that
/// cannot run, before the trait values are read). Only the traits of the
/// model are read as numbers. A file that cannot be read ends the run
/// (runtime::RunStop, status 1).
maxtrait::Study read_study(BatchOptions& options, StudyNames& names, Diagnostics& diagnostics) {
  api::StudyFiles files;
  files.traits = options.traits_file;
  files.trait_table = table_separator(format_of(options, options.traits_file));
  files.trait_count = options.trait_count;
  files.abundance = abundance_input(options);
  files.site_table = table_separator(format_of(options, files.abundance));
  files.community = !options.community_file.empty();
  files.choice = {options.relative, prior_choice(options)};
  files.quadrats = options.quadrats.value_or(input::kEveryLine);
  tables::TraitChoice model_traits;
  if (files.trait_table) {
    model_traits = [&options](const std::vector<std::string>& header) {
      options.trait_count = static_cast<std::int32_t>(header.size());
      if (std::optional<std::string> line =
              resolve_trait_sets(options, options.trait_count, header)) {
        throw Refusal{std::move(*line)};
      }
      const input::ModelColumns model = input::model_columns(trait_sets_of(options));
      return std::vector<std::int32_t>(model.traits.begin(), model.traits.begin() + model.count);
    };
  }
  std::vector<maxtrait::Warning> found;
  const auto tell = [&found, &diagnostics] {
    for (maxtrait::Warning& warning : found) diagnostics.warn(std::move(warning.text));
  };
  try {
    maxtrait::Study study = api::read_study(files, model_traits, found);
    tell();
    if (files.trait_table) {
      names.traits = study.traits();
      names.species = study.species();
    }
    if (files.site_table) names.sites = study.sites();
    return study;
  } catch (...) {
    tell();
    throw;
  }
}

/// Refuses a listed trait whose values are all equal, which the fits cannot
/// use.
void check_usable_traits(const BatchOptions& options, const maxtrait::Study& study) {
  input::TraitMatrix matrix = study.data().traits;
  input::scale_traits(matrix);
  if (std::optional<std::string> line =
          options::unusable_trait_refusal(options.test_items, options.test, options.given_items,
                                          options.given, options.trait_count, matrix)) {
    throw Refusal{std::move(*line)};
  }
}

/// The strata of a test of S states with --strata (a label for each
/// state), read from its table; none without. Warns when the runs ask for
/// more permutations than the states and strata allow. A table that cannot
/// be read ends the run (runtime::RunStop, status 1).
std::vector<std::int32_t> read_strata(const BatchOptions& options, std::int32_t S,
                                      const StudyNames& names, Diagnostics& diagnostics) {
  if (options.command != Command::test) return {};
  std::vector<std::int32_t> labels;
  if (!options.strata.empty()) {
    labels = tables::read_strata_table(
        options.strata, separator_of(format_of(options, options.strata)), names.species, S);
  }
  const numeric::Strata strata =
      labels.empty() ? numeric::Strata(S) : numeric::Strata::of_labels(labels);
  std::int64_t distinct = strata.distinct_permutations(options.runs);
  if (options.permute == numeric::PermuteScheme::per_quadrat) {
    // A run draws a permutation for each of its quadrats, known here only
    // from a site table.
    if (names.sites.empty()) return labels;
    const std::int64_t one = distinct;
    for (std::size_t q = 1; q < names.sites.size() && distinct < options.runs; ++q) {
      distinct = distinct > options.runs / one ? options.runs : distinct * one;
    }
  }
  if (distinct < options.runs) {
    diagnostics.warn("--runs " + std::to_string(options.runs) + " asks for more runs than the " +
                     std::to_string(distinct) + " distinct permutations that " +
                     (labels.empty()
                          ? "the " + std::to_string(S) + " species allow"
                          : "the strata of " + textio::printable(options.strata) + " allow") +
                     ": runs repeat permutations, and no p-value can fall much below 1 in " +
                     std::to_string(distinct));
  }
  return labels;
}

int threads_of(const BatchOptions& options, Diagnostics& diagnostics) {
  if (options.threads) return *options.threads;
  rundriver::ThreadSetting setting =
      rundriver::thread_setting(std::getenv("MAXTRAIT_THREADS"), analysis::machine_threads());
  if (setting.warning) diagnostics.warn(std::move(*setting.warning));
  return setting.threads;
}

void warn_overflows(Diagnostics& diagnostics, long fields, const char* file) {
  if (fields == 0) return;
  diagnostics.warn(std::string(file) + " shows " + std::to_string(fields) +
                   (fields == 1 ? " value" : " values") +
                   " too wide for its field as asterisks (quadrat positions above 999, for "
                   "example); summary.json and the CSV files carry every value whole");
}

/// The model of a command line, its lists resolved.
maxtrait::Model model_of(const BatchOptions& options) {
  maxtrait::Model model;
  model.test.assign(options.test.begin(), options.test.end());
  model.given.assign(options.given.begin(), options.given.end());
  return model;
}

maxtrait::TestOptions test_options_of(const BatchOptions& options,
                                      std::vector<std::int32_t> strata) {
  maxtrait::TestOptions test;
  test.runs = options.runs;
  test.seed = options.seed;
  test.permute = options.permute == numeric::PermuteScheme::per_run
                     ? maxtrait::PermuteScheme::per_run
                     : maxtrait::PermuteScheme::per_quadrat;
  test.strata = std::move(strata);
  if (options.stop_early) test.stop_early_alpha = options.alpha;
  return test;
}

/// The warnings of a run as they come: the same notice again at once (the
/// incomplete beta's, for every limit of a large number of runs) is only
/// counted, and said once when the fit begins or ends, or at the next
/// other notice.
class Notices final : public analysis::RunObserver {
 public:
  explicit Notices(Diagnostics& diagnostics) : diagnostics_(diagnostics) {}

  void notice(const maxtrait::Warning& warning) {
    if (!last_.empty() && warning.text == last_) {
      ++repeats_;
      return;
    }
    end_repeats();
    last_ = warning.text;
    diagnostics_.warn(last_);
  }
  void observed_fit_started(const analysis::FitPlan&) override { end_repeats(); }
  void observed_fit_done(const analysis::ObservedSummary&) override { end_repeats(); }

 private:
  void end_repeats() {
    if (repeats_ > 0) {
      diagnostics_.warn("the warning \"" + last_ + "\" came " + std::to_string(repeats_) +
                        (repeats_ == 1 ? " more time" : " more times"));
    }
    last_.clear();
    repeats_ = 0;
  }

  Diagnostics& diagnostics_;
  std::string last_;
  long repeats_ = 0;
};

/// The observed-predicted file of a run: its heading as the observed fit
/// starts, then each quadrat's lines, made beside the fits, as the
/// quadrat's turn comes (before the runs of a test, which may take long).
class ObservedPredicted final : public analysis::RunObserver {
 public:
  explicit ObservedPredicted(textio::OutputFile& file) : file_(file) {}

  void observed_fit_started(const analysis::FitPlan&) override {
    analysis::write_observed_predicted_heading(file_);
  }
  std::any prepare_quadrat(const analysis::QuadratResult& quadrat) const override {
    return analysis::observed_predicted_lines(quadrat.position, quadrat.observed,
                                              quadrat.predicted);
  }
  void quadrat_fitted(const analysis::QuadratResult& quadrat) override {
    const auto* lines = quadrat.prepared != nullptr
                            ? std::any_cast<analysis::ObservedPredictedLines>(quadrat.prepared)
                            : nullptr;
    std::optional<analysis::ObservedPredictedLines> made;
    if (lines == nullptr) {
      lines = &made.emplace(analysis::observed_predicted_lines(quadrat.position, quadrat.observed,
                                                               quadrat.predicted));
    }
    file_.write_lines(lines->lines);
    file_.count_overflows(lines->overflows);
  }
  /// The file is whole: to the disk beside the runs.
  void observed_fit_done(const analysis::ObservedSummary&) override { file_.finish_writing(); }

 private:
  textio::OutputFile& file_;
};

/// A process of a job other than rank 0 in a test: the same run, writing
/// nothing and saying nothing (rank 0 says everything), its share of the
/// permutation runs fitted for rank 0; ends with rank 0's status.
int run_worker(const BatchOptions& given, cluster::Job& job) {
  BatchOptions options = given;
  std::ostringstream unread;
  Diagnostics diagnostics(unread, false);
  StudyNames names;
  std::optional<maxtrait::Study> study;
  int status = runtime::kExitOk;
  std::vector<std::int32_t> strata;
  try {
    check_readable_inputs(options);
    study = read_study(options, names, diagnostics);
    check_usable_traits(options, *study);
    strata = read_strata(options, study->species_count(), names, diagnostics);
  } catch (const Refusal&) {
    status = runtime::kExitUsage;
  } catch (const runtime::RunStop& stop) {
    status = stop.status();
  }
  try {
    const int go = job.begin(status, test_identity(options));
    if (go != runtime::kExitOk) return go;
    api::TestRun run;
    run.share = &job;
    maxtrait::FitOptions fit = fit_options_of(options);
    fit.threads = threads_of(options, diagnostics);
    api::test(*study, model_of(options), fit, test_options_of(options, std::move(strata)), run);
  } catch (const runtime::RunStop& stop) {
    return job.end_run(stop.status());
  }
  return job.end_run(runtime::kExitOk);
}

/// Writes the checkpoint at an interrupt, and tells where the test stands.
void keep_checkpoint(Checkpointer& checkpointer, const BatchOptions& options,
                     Diagnostics& diagnostics) {
  try {
    if (const std::optional<std::int32_t> runs = checkpointer.write_last()) {
      diagnostics.line("maxtrait: the test stands at run " + std::to_string(*runs) + " of " +
                       std::to_string(options.runs) + " in the checkpoint " +
                       textio::printable(options.checkpoint) +
                       "; the same command line with --resume goes on from there");
    }
  } catch (const runtime::RunStop& stop) {
    diagnostics.line(stop.error_line());
  }
}

/// maxtrait report DIR: redraws the plots and the report of the run in DIR,
/// holding the folder's lock, once its files are found to be those its
/// summary.json describes.
int run_report(const std::string& folder, const BatchStreams& streams) {
  Diagnostics diagnostics(streams.err, streams.err_is_terminal);
  const fs::path dir(folder);
  std::optional<textio::FolderLock> lock;
  if (const std::optional<std::string> busy =
          runfolder::lock_folder(lock, dir, textio::printable(folder), diagnostics)) {
    diagnostics.line("maxtrait: " + *busy);
    diagnostics.line(usage_line());
    return runtime::kExitUsage;
  }
  try {
    if (lock) textio::remove_stale_temporaries(dir, runfolder::staged_names());
    if (const std::optional<std::string> unlike = runfolder::unlike_summary(dir)) {
      runtime::error_stop("MT-17", *unlike);
    }
    report::write_report(dir);
  } catch (const runtime::RunStop& stop) {
    diagnostics.line(stop.error_line());
    return stop.status();
  }
  return runtime::kExitOk;
}

/// The run of checked options, with the tables, strata and checkpoint that
/// the checks read, the folder's lock (none yet where the folder is still
/// to be made) and the digests of the inputs read: writes every output and
/// returns the run's status; an output that cannot be written ends it
/// (runtime::RunStop).
int run_checked(BatchOptions& options, const maxtrait::Study& study, StudyNames names,
                std::vector<std::int32_t> strata, std::optional<Checkpoint> checkpoint,
                std::optional<Checkpoint>& resumed, std::optional<textio::FolderLock>& lock,
                const InputReads& reads, Diagnostics& diagnostics, const BatchStreams& streams,
                cluster::Job* job) {
  const fs::path dir(options.out);
  std::error_code error;
  fs::path made = dir;
  fs::create_directories(dir, error);
  if (!error && checkpoint) {
    made = fs::path(options.checkpoint).parent_path();
    if (!made.empty()) fs::create_directories(made, error);
  }
  if (error) {
    diagnostics.line("*ERR* IO-09 system file error - " + textio::printable(made.string()) + ": " +
                     error.message());
    return runtime::kExitFailed;
  }
  if (!lock) {
    // A folder made here: another run may have made it too, and written
    // there, since the checks.
    const std::string shown_out = "--out " + textio::printable(options.out);
    std::optional<std::string> refused = runfolder::lock_folder(lock, dir, shown_out, diagnostics);
    if (!refused) {
      try {
        check_output_folder(options);
      } catch (const Refusal& refusal) {
        refused = refusal.line;
      }
    }
    if (refused) {
      diagnostics.line("maxtrait: " + *refused);
      diagnostics.line(usage_line());
      return runtime::kExitUsage;
    }
  }
  runfolder::clear_folder(dir, runfolder::staged_names());
  // A fresh run replaces the outputs of the test that left a checkpoint
  // there: nothing is left to resume.
  if (options.overwrite && !options.resume) {
    if (fs::remove(dir / kDefaultCheckpointFile, error)) textio::sync_directory(dir);
    if (error) textio::file_error_stop(error.value());
  }
  if (checkpoint && (options.resume || options.overwrite)) {
    const fs::path file(options.checkpoint);
    textio::remove_stale_temporaries(
        file.parent_path().empty() ? fs::path(".") : file.parent_path(),
        {file.filename().string()});
  }

  runfolder::RunDescription description;
  const VersionInfo version = version_info();
  description.version = version.version;
  description.commit = version.commit;
  description.instruction_set = version.instruction_set;
  description.started = std::chrono::system_clock::now();
  description.clock_started = std::chrono::steady_clock::now();
  description.threads = threads_of(options, diagnostics);
  if (job != nullptr) description.ranks = job->size();
  description.reads = &reads;

  maxtrait::FitOptions fit_options = fit_options_of(options);
  fit_options.threads = description.threads;
  runfolder::Outputs outputs(dir, run_plan(options, fit_options), diagnostics, std::move(names));
  if (resumed) outputs.resume_test(resumed->statistics, resumed->permuted_fits);
  std::optional<Checkpointer> checkpointer;
  if (checkpoint) {
    checkpointer.emplace(
        options.checkpoint, std::chrono::duration<double>(options.checkpoint_every),
        std::move(*checkpoint), outputs, resumed ? std::optional<float>(resumed->D) : std::nullopt);
  }
  Progress progress(diagnostics);
  const bool show_progress = options.progress == ProgressMode::always ||
                             (options.progress == ProgressMode::automatic && !options.quiet);
  std::optional<runfolder::HeldResults> held;
  if (resumed) held.emplace(dir);
  // The checkpoint reads the runs from the outputs, which see them first,
  // and checks a resumed D before the results file takes its name.
  analysis::Observers observers{&outputs, checkpointer ? &*checkpointer : nullptr,
                                held ? &*held : nullptr, show_progress ? &progress : nullptr};
  std::unique_ptr<textio::OutputFile> results = textio::OutputFile::open(
      held ? held->path().string() : (dir / kResultsFile).string(), textio::LineWrites::blocks);
  outputs.watch_file(kResultsFile, *results);
  std::unique_ptr<textio::OutputFile> observed_predicted;
  Notices notices(diagnostics);
  int status = runtime::kExitOk;
  try {
    rundriver::write_trait_source(*results, options.traits_file);
    rundriver::write_state_count(*results, study.species_count());
    rundriver::write_trait_set_records(*results, trait_sets_of(options));
    observed_predicted = textio::OutputFile::open((dir / kObservedPredictedFile).string(),
                                                  textio::LineWrites::blocks);
    outputs.watch_file(kObservedPredictedFile, *observed_predicted);
    analysis::ResultsText results_text(nullptr, *results);
    ObservedPredicted observed_predicted_text(*observed_predicted);
    analysis::Observers run_observers{&notices, &results_text, &observers,
                                      &observed_predicted_text};
    const auto warned = [&notices](const maxtrait::Warning& warning) { notices.notice(warning); };
    if (options.quadrats && *options.quadrats != study.site_count()) {
      notices.notice({input::quadrat_count_notice(*options.quadrats, study.site_count()),
                      abundance_input(options)});
    }
    if (options.command == Command::fit) {
      const maxtrait::FitResult fit =
          api::fit(study, model_of(options), fit_options, &run_observers, warned);
      analysis::write_tolerance(*results, fit.options.tolerance.value_or(options::kExactTolerance));
    } else {
      api::TestRun run;
      run.observer = &run_observers;
      if (resumed) run.from = &resumed->position;
      run.share = job;
      run.warned = warned;
      api::test(study, model_of(options), fit_options, test_options_of(options, std::move(strata)),
                run);
    }
  } catch (const runtime::RunStop& stop) {
    if (!stop.error_line().empty()) diagnostics.line(stop.error_line());
    status = stop.status();
  }
  const long results_overflows = results->overflowed_fields();
  const long observed_predicted_overflows =
      observed_predicted ? observed_predicted->overflowed_fields() : 0;
  for (std::unique_ptr<textio::OutputFile>* file : {&results, &observed_predicted}) {
    try {
      if (*file) (*file)->close();
    } catch (const runtime::RunStop& stop) {
      diagnostics.line(stop.error_line());
      if (status == runtime::kExitOk) status = stop.status();
    }
    file->reset();
  }
  if (checkpointer && (status == runtime::kExitInterrupted || runtime::terminated(status))) {
    keep_checkpoint(*checkpointer, options, diagnostics);
  }
  if (status != runtime::kExitOk) return status;
  // The last checkpoint, written as the files closed, is on the disk before
  // the outputs take their names.
  if (checkpointer) checkpointer->settle();

  warn_overflows(diagnostics, results_overflows, kResultsFile);
  warn_overflows(diagnostics, observed_predicted_overflows, kObservedPredictedFile);
  outputs.finish(description, [&](const std::string& summary) {
    // The runs of an earlier test in the folder are not this fit's.
    if (options.command == Command::fit) {
      fs::remove(dir / kRunsFile, error);
      fs::remove(dir / runfolder::kNullDistributionFile, error);
    }
    report::finish_pictures(dir, summary, !options.no_plots);
  });
  if (options.default_checkpoint) {
    // The test has ended with its outputs in place: nothing is left to resume.
    if (fs::remove(options.checkpoint, error)) textio::sync_directory(dir);
    if (error) {
      diagnostics.warn("the checkpoint " + textio::printable(options.checkpoint) +
                       " of the finished test cannot be removed: " + error.message());
    }
  }
  if (!options.quiet) outputs.write_summary(streams.out);
  return status;
}

}  // namespace

int run_batch(const BatchOptions& given, const BatchStreams& streams, cluster::Job* job) {
  Diagnostics diagnostics(streams.err, streams.err_is_terminal);
  // The digests of the inputs, taken from the bytes the run reads as it reads them.
  InputReads reads;
  const textio::ScopedReadWatch watching(reads);
  BatchOptions options = given;
  std::optional<maxtrait::Study> study;
  StudyNames names;
  std::optional<Checkpoint> checkpoint;
  std::optional<Checkpoint> resumed;
  std::vector<std::int32_t> strata;
  // Held from the checks to the end of the run.
  std::optional<textio::FolderLock> lock;
  try {
    check_readable_inputs(options);
    if (const std::optional<std::string> busy = runfolder::lock_folder(
            lock, fs::path(options.out), "--out " + textio::printable(options.out), diagnostics)) {
      throw Refusal{*busy};
    }
    check_output_folder(options);
    study = read_study(options, names, diagnostics);
    check_usable_traits(options, *study);
    strata = read_strata(options, study->species_count(), names, diagnostics);
    if (!options.checkpoint.empty()) {
      checkpoint = checkpoint_base(options, reads, resumed, diagnostics);
    }
  } catch (const Refusal& refusal) {
    diagnostics.line("maxtrait: " + refusal.line);
    if (refusal.usage) diagnostics.line(usage_line());
    return runtime::kExitUsage;
  } catch (const runtime::RunStop& stop) {
    diagnostics.line(stop.error_line());
    return stop.status();
  }
  try {
    // The other processes of a job go on with the run when they run this test.
    if (job != nullptr) job->begin(runtime::kExitOk, test_identity(options));
    return run_checked(options, *study, std::move(names), std::move(strata), std::move(checkpoint),
                       resumed, lock, reads, diagnostics, streams, job);
  } catch (const runtime::RunStop& stop) {
    if (!stop.error_line().empty()) diagnostics.line(stop.error_line());
    return stop.status();
  }
}

namespace {

/// What a command line does, for the line of a failure that no check
/// foresaw: "report DIR", "test --out DIR".
std::string command_text(const BatchOptions& options) {
  const std::string out = textio::printable(options.out);
  switch (options.command) {
    case Command::report:
      return "report " + out;
    case Command::merge:
      return "merge --out " + out;
    case Command::fit:
      return "fit --out " + out;
    case Command::test:
      break;
  }
  return "test --out " + out;
}

/// The command of `options` on its own or as rank 0 of a job `job` (null
/// without one); its status.
int run_command(const BatchOptions& options, const BatchStreams& streams, cluster::Job* job) {
  if (options.command == Command::report) return run_report(options.out, streams);
  if (options.command == Command::merge) return run_merge(options, streams);
  return run_batch(options, streams, options.command == Command::test ? job : nullptr);
}

}  // namespace

int batch_main(std::span<const std::string> arguments, const BatchStreams& streams) {
  // A batch run never waits at the console.
  analysis::keep_workers_between_phases();
  const ParsedCommandLine parsed = parse_command_line(arguments, version_info());
  // Under an MPI launcher, rank 0 alone speaks and writes.
  const bool first = cluster::launched_rank().value_or(0) == 0;
  if (!parsed.options) {
    if (first) {
      streams.out << parsed.standard_output;
      streams.err << parsed.standard_error;
      streams.out.flush();
    }
    // Only a job's other processes wait for this one.
    if (!cluster::launched_by_mpi() || !cluster::available()) return parsed.status;
  }
  std::unique_ptr<cluster::Job> job;
  if (cluster::launched_by_mpi()) {
    if (!cluster::available()) {
      if (first) {
        streams.err << "maxtrait: this maxtrait is built without MPI and cannot share a run "
                       "among the processes of a job; run it without an MPI launcher, or build "
                       "it with MPI (cmake -DMAXTRAIT_MPI=ON)\n";
      }
      return runtime::kExitUsage;
    }
    // Every process joins, whatever its command line, so that none waits
    // for one that never does.
    job = cluster::Job::join();
    if (job->rank() != 0) {
      // Only a test has work to share; any other command waits for rank
      // 0's status.
      if (parsed.options && parsed.options->command == Command::test) {
        return run_worker(*parsed.options, *job);
      }
      return job->end_run(parsed.options ? runtime::kExitOk : parsed.status);
    }
  }
  int status = parsed.status;
  if (parsed.options) {
    try {
      status = run_command(*parsed.options, streams, job.get());
    } catch (const std::bad_alloc&) {
      streams.err << "maxtrait: " << command_text(*parsed.options) << ": not enough memory\n";
      status = runtime::kExitFailed;
    } catch (const std::exception& e) {
      streams.err << "maxtrait: " << command_text(*parsed.options) << ": "
                  << textio::printable(e.what()) << '\n';
      status = runtime::kExitFailed;
    }
  }
  // Whatever ended it, every process of a job ends with rank 0's status.
  if (job != nullptr) job->end_run(status);
  return status;
}

}  // namespace batch
