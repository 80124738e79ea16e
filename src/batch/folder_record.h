#pragma once

#include <string>
#include <utility>
#include <vector>

#include "batch/command_line.h"
#include "maxtrait/maxtrait.h"
#include "runfolder/writer.h"

namespace batch {

using runfolder::InputDigest;

/// The input files of a run with `options`, in the order summary.json
/// lists them, each with its format, without their digests.
std::vector<InputDigest> input_files(const BatchOptions& options);

/// The same, each with its SHA-256: that of the bytes the run read, when
/// `reads` has it, else of the file as it is now.
std::vector<InputDigest> input_digests(const BatchOptions& options,
                                       const runfolder::InputReads* reads = nullptr);

/// The options the fits of a command line use, as the engine gives them
/// (the threads left to the caller).
maxtrait::FitOptions fit_options_of(const BatchOptions& options);

/// The "options" of summary.json for a run with `options` whose fits use
/// `fit` (as the engine gives them): each key, in order, with its value as
/// compact JSON text.
std::vector<std::pair<std::string, std::string>> option_values(const BatchOptions& options,
                                                               const maxtrait::FitOptions& fit);

/// What the output folder of a fit or a test records of `options` and `fit`.
runfolder::RunPlan run_plan(const BatchOptions& options, const maxtrait::FitOptions& fit);

}  // namespace batch
