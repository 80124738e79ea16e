#pragma once

#include "batch/batch_run.h"
#include "batch/command_line.h"

namespace batch {

/// maxtrait merge: combines the permutation tests of the output folders
/// `options.merged`, made with the same options and inputs and different
/// seeds, into one null distribution in `options.out`. Refuses (status 2,
/// nothing written) folders whose tests cannot be merged; otherwise writes
/// the merged outputs and returns the status of the run.
int run_merge(const BatchOptions& options, const BatchStreams& streams);

}  // namespace batch
