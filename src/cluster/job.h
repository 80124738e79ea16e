#pragma once

#include <memory>
#include <optional>
#include <string>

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

/// This process's part in an MPI job: MPI is set up when the job is made
/// and closed when it goes. The permutation runs of a test are shared
/// through it (analysis::RunShare); only the process that made it calls it.
class Job : public analysis::RunShare {
 public:
  /// Joins the job that launched this process; only where available().
  static std::unique_ptr<Job> join();
  ~Job() override = default;

  /// Before a run, every process: rank 0 says whether it goes on (`status`
  /// 0) or ends with `status`; returns that status everywhere.
  virtual int begin(int status) = 0;
  /// After a run. Rank 0: says that the run ended with `status`. Any other
  /// process, whose own run ended with `status`: takes part in a test rank 0
  /// still starts (with no runs of its own), then returns rank 0's status
  /// where its own is 0.
  virtual int end_run(int status) = 0;
};

}  // namespace cluster
