#pragma once

#include <iosfwd>
#include <span>
#include <string>

#include "batch/command_line.h"

namespace cluster {
class Job;
}

namespace batch {

/// Where a batch run talks: its short summary goes to `out`; errors,
/// warnings and progress to `err`, which is a terminal or not.
struct BatchStreams {
  std::ostream& out;
  std::ostream& err;
  bool err_is_terminal = false;
};

/// Runs one checked batch command: refuses (status 2, nothing written) an
/// output folder that holds earlier outputs without --overwrite, an output
/// that would replace an input, and a listed trait whose values are all
/// equal; otherwise runs the phases and writes every output, returning the
/// run's status.
/// In an MPI job `job` (null otherwise) of a test, rank 0 runs it and the
/// other processes fit their share of the runs for it.
int run_batch(const BatchOptions& options, const BatchStreams& streams,
              cluster::Job* job = nullptr);

/// The whole batch front end: parses `arguments` (the program name first)
/// and runs the command they give, or shows the help, the version or the
/// error with the usage line.
int batch_main(std::span<const std::string> arguments, const BatchStreams& streams);

}  // namespace batch
