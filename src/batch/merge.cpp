/*
 * Answers a merge request with one line on the error stream and the failed status.
 */
#include "batch/merge.h"

#include <ostream>

#include "runtime/run_stop.h"

namespace batch {

int run_merge(const BatchOptions&, const BatchStreams& streams) {
  streams.err << "maxtrait: merge is being built\n";
  return runtime::kExitFailed;
}

}  // namespace batch
