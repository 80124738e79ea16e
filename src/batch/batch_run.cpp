#include "batch/batch_run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <streambuf>
#include <string_view>
#include <system_error>
#include <tuple>

#include "analysis/in_order.h"
#include "analysis/run_observer.h"
#include "batch/batch_answers.h"
#include "batch/diagnostics.h"
#include "batch/folder_record.h"
#include "batch/merge_command.h"
#include "batch/progress.h"
#include "batch/refusal.h"
#include "batch/version.h"
#include "checkpoint/checkpoint.h"
#include "cluster/job.h"
#include "common/capacity.h"
#include "input/abundance.h"
#include "input/trait_matrix.h"
#include "input/trait_sets.h"
#include "options/trait_lists.h"
#include "report/report.h"
#include "runfolder/digest.h"
#include "runfolder/folder.h"
#include "runfolder/names.h"
#include "runfolder/writer.h"
#include "rundriver/run.h"
#include "rundriver/threads.h"
#include "runtime/interrupt.h"
#include "runtime/run_stop.h"
#include "tables/study_checks.h"
#include "tables/study_tables.h"
#include "textio/console.h"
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
using runfolder::option_flag;
using runfolder::shortest;
using runfolder::kResultsFile;
using runfolder::kRunsFile;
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

/// A console nobody types at or reads: the dialogue's lines go nowhere.
class NoConsoleInput final : public textio::LineSource {
 public:
  std::optional<std::string> next_line() override { return std::nullopt; }
  long line_number() const override { return 0; }
};

class Discard final : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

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
  for (const auto& [key, value] : option_values(options)) {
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
  base.options = option_values(options);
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
    if (const std::optional<std::string> mismatch = checkpoint::resume_mismatch(*resumed, base, path)) {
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

/// Reads the tables with names of a run, if it has any, into `inputs` and
/// `names`, and completes the options: T, and the trait numbers of the
/// names in --test and --given (Refusal for lists that cannot run, before
/// the trait values are read). Only the traits of the model are read as
/// numbers. A table that cannot be read ends the run (runtime::RunStop,
/// status 1).
void read_tables(BatchOptions& options, rundriver::ReadInputs& inputs, StudyNames& names,
                 Diagnostics& diagnostics) {
  const FileFormat trait_format = format_of(options, options.traits_file);
  if (trait_format == FileFormat::numbers) return;
  const tables::TraitChoice model_traits = [&options](const std::vector<std::string>& header) {
    options.trait_count = static_cast<std::int32_t>(header.size());
    if (std::optional<std::string> line =
            resolve_trait_sets(options, options.trait_count, header)) {
      throw Refusal{std::move(*line)};
    }
    const input::ModelColumns model = input::model_columns(trait_sets_of(options));
    return std::vector<std::int32_t>(model.traits.begin(), model.traits.begin() + model.count);
  };
  tables::TraitTable traits =
      tables::read_trait_table(options.traits_file, separator_of(trait_format), model_traits);

  const std::string& abundance = abundance_input(options);
  const FileFormat abundance_format = format_of(options, abundance);
  if (abundance_format != FileFormat::numbers) {
    const tables::AbundanceChoice choice{options.relative, prior_choice(options)};
    const tables::Separator separator = separator_of(abundance_format);
    tables::SiteTable sites =
        options.community_file.empty()
            ? tables::read_long_table(abundance, separator, traits, choice)
            : tables::read_community_table(abundance, separator, traits, choice);
    if (const std::optional<std::string> line = tables::absent_species_warning(
            sites.absent_species, traits.species.size(), options.traits_file, abundance)) {
      diagnostics.warn(*line);
    }
    names.sites = std::move(sites.sites);
    inputs.abundance = std::move(sites.table);
  }
  names.traits = std::move(traits.trait_names);
  names.species = std::move(traits.species);
  inputs.traits = std::move(traits.matrix);
}

/// Refuses a listed trait whose values are all equal, which the fits cannot
/// use, and returns S. A trait matrix file that cannot be read is left to
/// the run, which reports its error (none then).
std::optional<std::int32_t> check_usable_traits(const BatchOptions& options,
                                                const rundriver::ReadInputs& inputs) {
  input::TraitMatrix matrix;
  if (inputs.traits) {
    matrix = *inputs.traits;
  } else {
    try {
      std::unique_ptr<textio::InputFile> file = textio::InputFile::open(options.traits_file);
      input::read_trait_matrix(*file, options.traits_file, options.trait_count, matrix,
                               cap::kBatchLimits);
    } catch (const runtime::RunStop&) {
      return std::nullopt;
    }
  }
  input::scale_traits(matrix);
  if (std::optional<std::string> line =
          options::unusable_trait_refusal(options.test_items, options.test, options.given_items,
                                          options.given, options.trait_count, matrix)) {
    throw Refusal{std::move(*line)};
  }
  return matrix.S;
}

/// Warns when a site's relative abundances that the run takes as they are
/// (a numbers-only file, a --relative table) sum, in double precision, to
/// more than 1e-6 away from 1 (beyond what their reading in single
/// precision moves them): D and its p-value assume relative
/// abundances. Names the first sites and their sums. A numbers-only file
/// that cannot be read is left to the run, which reports its error.
void warn_sums_off_one(const BatchOptions& options, const rundriver::ReadInputs& inputs,
                       std::optional<std::int32_t> S, const StudyNames& names,
                       Diagnostics& diagnostics) {
  const std::string& file = abundance_input(options);
  if (!S || *S <= 0 || (inputs.abundance && !options.relative)) return;
  input::AbundanceTable read;
  if (!inputs.abundance) {
    try {
      std::unique_ptr<textio::InputFile> source = textio::InputFile::open(file);
      input::QuadratRegistry registry;
      input::read_abundance(*source, file, *S, options.quadrats.value_or(input::kEveryLine), read,
                            registry, cap::kBatchLimits);
    } catch (const runtime::RunStop&) {
      return;
    }
  }
  const input::AbundanceTable& table = inputs.abundance ? *inputs.abundance : read;
  if (const std::optional<std::string> line = tables::sums_off_one_warning(
          table, static_cast<std::size_t>(*S), names.sites, textio::printable(file))) {
    diagnostics.warn(*line);
  }
}

/// The strata of a test of S states with --strata (a label for each
/// state), read from its table; none without. Warns when the runs ask for
/// more permutations than the states and strata allow. A table that cannot
/// be read ends the run (runtime::RunStop, status 1).
std::vector<std::int32_t> read_strata(const BatchOptions& options, std::optional<std::int32_t> S,
                                      const StudyNames& names, Diagnostics& diagnostics) {
  if (options.command != Command::test || !S) return {};
  std::vector<std::int32_t> labels;
  if (!options.strata.empty()) {
    labels = tables::read_strata_table(
        options.strata, separator_of(format_of(options, options.strata)), names.species, *S);
  }
  const numeric::Strata strata =
      labels.empty() ? numeric::Strata(*S) : numeric::Strata::of_labels(labels);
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
                          ? "the " + std::to_string(*S) + " species allow"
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

/// How a batch run of `options` is carried out, on `threads` threads, its
/// error lines to `diagnostics`.
rundriver::RunSettings run_settings(const BatchOptions& options, int threads,
                                    std::vector<std::int32_t> strata, Diagnostics& diagnostics) {
  rundriver::RunSettings settings;
  settings.execution.permute = options.permute;
  settings.execution.strata = std::move(strata);
  settings.execution.threads = threads;
  settings.execution.iteration_cap = options.max_passes;
  settings.execution.seed = stream_seed(options.seed);
  if (options.exact) settings.execution.solver = maxent::SolverKind::exact;
  if (options.stop_early) settings.execution.early_stop_alpha = options.alpha;
  settings.limits = cap::kBatchLimits;
  settings.literal_file_names = true;
  settings.line_writes = textio::LineWrites::blocks;
  settings.errors = &diagnostics.error_sink();
  return settings;
}

/// A console nobody reads.
class Nowhere {
 public:
  textio::Console& console() { return console_; }

 private:
  NoConsoleInput no_input_;
  Discard discard_;
  std::ostream out_{&discard_};
  textio::Console console_{no_input_, out_};
};

/// A process of a job other than rank 0 in a test: the same run, writing
/// nothing and saying nothing (rank 0 says everything), its share of the
/// permutation runs fitted for rank 0; ends with rank 0's status.
int run_worker(const BatchOptions& given, cluster::Job& job) {
  BatchOptions options = given;
  std::ostringstream unread;
  Diagnostics diagnostics(unread, false);
  rundriver::ReadInputs inputs;
  StudyNames names;
  int status = runtime::kExitOk;
  std::vector<std::int32_t> strata;
  try {
    check_readable_inputs(options);
    read_tables(options, inputs, names, diagnostics);
    strata = read_strata(options, check_usable_traits(options, inputs), names, diagnostics);
  } catch (const Refusal&) {
    status = runtime::kExitUsage;
  } catch (const runtime::RunStop& stop) {
    status = stop.status();
  }
  try {
    const int go = job.begin(status, test_identity(options));
    if (go != runtime::kExitOk) return go;
  } catch (const runtime::RunStop& stop) {
    return job.end_run(stop.status());
  }
  BatchAnswers answers(options, "/dev/null", std::nullopt, diagnostics);
  rundriver::RunSettings settings =
      run_settings(options, threads_of(options, diagnostics), std::move(strata), diagnostics);
  settings.inputs = &inputs;
  settings.share = &job;
  Nowhere nowhere;
  return job.end_run(rundriver::run(nowhere.console(), answers, settings));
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
int run_checked(BatchOptions& options, rundriver::ReadInputs& inputs, StudyNames names,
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

  runfolder::Outputs outputs(dir, run_plan(options), diagnostics, std::move(names));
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
  BatchAnswers answers(options, held ? held->path().string() : (dir / kResultsFile).string(),
                       (dir / kObservedPredictedFile).string(), diagnostics);

  rundriver::RunEnd end;
  rundriver::RunSettings settings =
      run_settings(options, description.threads, std::move(strata), diagnostics);
  settings.end = &end;
  settings.observer = &observers;
  settings.inputs = &inputs;
  if (resumed) settings.resume = &resumed->position;
  settings.share = job;

  Nowhere nowhere;
  const int status = rundriver::run(nowhere.console(), answers, settings);
  if (checkpointer && (status == runtime::kExitInterrupted || runtime::terminated(status))) {
    keep_checkpoint(*checkpointer, options, diagnostics);
  }
  if (status != runtime::kExitOk) return status;

  warn_overflows(diagnostics, end.results_overflows, kResultsFile);
  warn_overflows(diagnostics, end.observed_predicted_overflows, kObservedPredictedFile);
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
  rundriver::ReadInputs inputs;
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
    read_tables(options, inputs, names, diagnostics);
    const std::optional<std::int32_t> S = check_usable_traits(options, inputs);
    warn_sums_off_one(options, inputs, S, names, diagnostics);
    strata = read_strata(options, S, names, diagnostics);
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
    return run_checked(options, inputs, std::move(names), std::move(strata), std::move(checkpoint),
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
