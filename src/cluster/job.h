#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/run_share.h"

namespace cluster {

/// Whether this process was started by an MPI launcher (mpirun, or a
/// scheduler's launcher speaking PMI), as its environment tells.
bool launched_by_mpi();

/// Whether this build can join an MPI job.
bool available();

/// The rank of this process among those a launcher started, as its
/// environment tells; nothing when no launcher started it.
std::optional<int> launched_rank();

/// What makes a process's test the one rank 0 runs: named values (the
/// program, the options, each input's SHA-256), each as the text a message
/// shows, in the same order on every process.
using TestIdentity = std::vector<std::pair<std::string, std::string>>;

/// This process's part in an MPI job: MPI is set up when the job is made
/// and closed when it goes. The permutation runs of a test are shared
/// through it (analysis::RunShare); only the process that made it calls it.
/// Rank 0 has the last word: whatever ends its command, its end_run tells
/// every process the status, and a job that goes before rank 0 has said it
/// says status 1.
class Job : public analysis::RunShare {
 public:
  /// Joins the job that launched this process; only where available().
  static std::unique_ptr<Job> join();
  ~Job() override = default;

  /// Before a test, every process: rank 0 says whether it goes on (`status`
  /// 0) or ends with `status`, which is returned everywhere. When it goes
  /// on, every other process holds `identity` against rank 0's, and any
  /// that differs (or whose own `status` is not 0) ends the job: rank 0
  /// with *ERR* MT-19 naming it and what differs, every process with
  /// status 1 (runtime::RunStop).
  virtual int begin(int status, const TestIdentity& identity) = 0;
  /// After a command. Rank 0: ends a test under way with `status`, then
  /// tells every process that the command ended with it (once; a later call
  /// does nothing). Any other process, whose own run ended with `status`:
  /// takes part in a run or test that rank 0 still starts (which ends the
  /// job with MT-19), then returns rank 0's status, or its own where rank
  /// 0's is 0.
  virtual int end_run(int status) = 0;
};

}  // namespace cluster
