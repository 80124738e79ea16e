/*
 * Merges the permutation tests of several output folders into one: the folders are checked, each
 * test is read, tests and seeds are compared, and the outputs are written after that. A Refusal
 * ends the merge in the usage status before any merged output is written, while a RunStop during
 * writing brings its own status. The lock on the output folder is kept until the return. Where the
 * folder has to be made first, the lock is taken afterwards and the folder checks run a second
 * time under it.
 */
#include "batch/merge_command.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "batch/diagnostics.h"
#include "batch/refusal.h"
#include "merge/merge.h"
#include "runfolder/folder.h"
#include "runfolder/names.h"
#include "runfolder/writer.h"
#include "runtime/run_stop.h"
#include "textio/files.h"
#include "textio/printable.h"
#include "textio/staged_file.h"

namespace batch {
namespace {

namespace fs = std::filesystem;
using textio::printable;

/// Refuses the same folder twice, an output folder that is an input or no
/// folder, and one that holds outputs unless they may be replaced.
void check_folders(const BatchOptions& options) {
  // Runs parallel to options.merged, with an empty entry where no identity was found, so that
  // ids[k] belongs to options.merged[k] in the message below.
  std::vector<std::optional<textio::FileId>> ids;
  for (std::size_t i = 0; i < options.merged.size(); ++i) {
    const std::string& folder = options.merged[i];
    std::error_code error;
    if (!fs::is_directory(folder, error)) throw Refusal{printable(folder) + " is not a folder"};
    ids.push_back(textio::existing_file_id(folder));
    for (std::size_t k = 0; k < i; ++k) {
      // Compares identities, not the text of the paths. An empty ids[k] is passed over first,
      // because two empty optionals compare equal and would make two unrelated folders look the
      // same.
      if (ids[k] && ids[k] == ids[i]) {
        throw Refusal{printable(options.merged[k]) + " and " + printable(folder) +
                      " are the same folder; each test is merged once"};
      }
    }
  }
  const fs::path out(options.out);
  const std::string shown_out = "--out " + printable(options.out);
  std::error_code error;
  if (fs::exists(out, error) && !fs::is_directory(out, error)) {
    throw Refusal{shown_out + " is not a folder"};
  }
  if (std::optional<std::string> line =
          unusable_folder_refusal("--out", options.out, options.out)) {
    throw Refusal{std::move(*line), false};
  }
  // A folder that is yet to be made can neither be one of the inputs nor hold earlier outputs.
  if (!fs::exists(out, error)) return;
  const std::optional<textio::FileId> id = textio::existing_file_id(options.out);
  // The id is tested first because an empty one would match an empty entry of ids.
  if (id && std::find(ids.begin(), ids.end(), id) != ids.end()) {
    throw Refusal{shown_out + " is one of the folders to merge"};
  }
  if (options.overwrite) return;
  for (const std::string& name : runfolder::output_names(true)) {
    if (textio::existing_file_id((out / name).string())) {
      throw Refusal{shown_out + " already holds " + name +
                    "; add --overwrite to replace the outputs there"};
    }
  }
}

/// Refuses tests whose seeds draw the same stream: a positive seed draws
/// the stream of its negative, so the two are one seed.
void check_seeds(const std::vector<merge::TestFolder>& tests) {
  // Maps each stream to the index of the first test that draws it.
  std::map<std::int32_t, std::size_t> seeds;
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const merge::TestFolder& test = tests[i];
    // An entry that exists is left as it is, so on a clash `at` leads to the earlier test. Seeds 7
    // and -7 share one key and the message names both; 7 and 7 name it once.
    const auto [at, fresh] = seeds.emplace(stream_seed(static_cast<std::int32_t>(test.seed)), i);
    if (fresh) continue;
    const merge::TestFolder& earlier = tests[at->second];
    const std::string both = earlier.seed == test.seed
                                 ? " both have seed " + std::to_string(earlier.seed)
                                 : " have seeds " + std::to_string(earlier.seed) + " and " +
                                       std::to_string(test.seed) + ", which draw the same stream";
    throw Refusal{printable(earlier.folder) + " and " + printable(test.folder) + both +
                  "; tests to be merged need different seeds"};
  }
}

}  // namespace

int run_merge(const BatchOptions& options, const BatchStreams& streams) {
  Diagnostics diagnostics(streams.err, streams.err_is_terminal);
  merge::Request request{options.arguments,    options.out,
                         options.overwrite,    options.quiet,
                         !options.no_plots,    std::chrono::system_clock::now(),
                         std::chrono::steady_clock::now()};
  std::vector<merge::TestFolder> tests;
  merge::Merged merged;
  const fs::path dir(options.out);
  const std::string shown_out = "--out " + printable(options.out);
  // Held from the checks to the end of the merge.
  std::optional<textio::FolderLock> lock;
  // The status is the same for each refusal; only the usage line depends on the refusal's flag.
  const auto refused = [&](const Refusal& refusal) {
    diagnostics.line("maxtrait: " + refusal.line);
    if (refusal.usage) diagnostics.line(usage_line());
    return runtime::kExitUsage;
  };
  try {
    // A text returned here means that the folder is in use. Without one, `lock` may still be
    // empty, and the second locking below deals with that.
    if (const std::optional<std::string> busy =
            runfolder::lock_folder(lock, dir, shown_out, diagnostics)) {
      throw Refusal{*busy};
    }
    check_folders(options);
    for (const std::string& folder : options.merged) {
      tests.push_back(merge::read_test(folder));
      const std::int64_t seed = tests.back().seed;
      // Has to come before check_seeds, which narrows the 64-bit seed to 32 bits.
      if (!seed_allowed(seed)) {
        throw Refusal{printable(folder) + "/" + runfolder::kSummaryFile +
                      " is not a test's summary: its test.seed (" + std::to_string(seed) +
                      ") is not a seed"};
      }
    }
    merge::check_mergeable(tests);
    check_seeds(tests);
    merged = merge::combine(tests, kExactTolerance);
  } catch (const Refusal& refusal) {
    return refused(refusal);
  }

  std::error_code error;
  fs::create_directories(dir, error);
  if (error) {
    diagnostics.line("*ERR* IO-09 system file error - " + printable(options.out) + ": " +
                     error.message());
    return runtime::kExitFailed;
  }
  try {
    if (!lock) {
      // A folder made here: another run may have made it too since the checks.
      if (const std::optional<std::string> busy =
              runfolder::lock_folder(lock, dir, shown_out, diagnostics)) {
        throw Refusal{*busy};
      }
      // The first check skipped the search for earlier outputs if the folder was not there yet, so
      // it is repeated now that the folder exists.
      check_folders(options);
    }
  } catch (Refusal refusal) {
    // At this stage a refusal shows the usage line even if it was made without it.
    refusal.usage = true;
    return refused(refusal);
  }
  try {
    // Runs only when nothing can refuse the merge any more, so that a refused merge leaves earlier
    // outputs alone.
    runfolder::clear_folder(dir, runfolder::staged_names());
    merge::write_merged(dir, tests, merged, request, diagnostics);
  } catch (const runtime::RunStop& stop) {
    if (!stop.error_line().empty()) diagnostics.line(stop.error_line());
    return stop.status();
  }

  if (!options.quiet) {
    merge::write_summary(streams.out, tests, merged, options.alpha);
    runfolder::write_closing_lines(streams.out, diagnostics.warnings().size(), options.out);
  }
  return runtime::kExitOk;
}

}  // namespace batch
