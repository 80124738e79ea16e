#pragma once

#include <string>
#include <utility>
#include <vector>

#include "batch/command_line.h"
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

/// The "options" of summary.json for a run with `options`: each key, in
/// order, with its value as compact JSON text.
std::vector<std::pair<std::string, std::string>> option_values(const BatchOptions& options);

/// What the output folder of a fit or a test records of `options`.
runfolder::RunPlan run_plan(const BatchOptions& options);

}  // namespace batch
