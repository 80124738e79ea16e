#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/run_observer.h"

namespace analysis {

/// The runs of a chunk of a permutation test, fitted by one process of a
/// job for the first, which takes them up in run order.
struct ChunkResult {
  std::int32_t first_run = 0;  ///< from 1
  /// Each run's statistic, for the runs fitted whole.
  std::vector<float> statistics;
  /// Every fit of those runs, quadrat by quadrat and run by run, up to a
  /// failed fit (left out).
  std::vector<FitSummary> fits;
  /// The first failed fit, if one ends the chunk: its run and quadrat
  /// position (both from 1). The first process fits it again for its report.
  std::optional<std::int32_t> failed_run;
  std::int32_t failed_position = 0;
};

/// Where a shared test starts: the first process's position (its own, or
/// that of the test it resumes) and how many runs make a chunk; and the
/// observed statistic, which every process must have to the bit.
struct ShareStart {
  TestPosition position;
  std::int32_t chunk_runs = 1;
  float D = 0.0F;
};

/// The processes of a job among which the permutation runs of a test are
/// shared: chunk k of `chunk_runs` runs (from the position's next run) is
/// fitted by process k mod size(); the first process, rank 0, also takes
/// every chunk up in run order and alone hands values to observers.
class RunShare {
 public:
  virtual ~RunShare() = default;
  virtual int rank() const = 0;
  virtual int size() const = 0;
  /// Every process: rank 0's `start`, as every process gets it. Ends the
  /// run (runtime::RunStop) when a process has another D than rank 0.
  virtual ShareStart start(const ShareStart& start) = 0;

  /// A process other than rank 0: hands a chunk's results on.
  virtual void send_chunk(const ChunkResult& chunk) = 0;
  /// A process other than rank 0: whether rank 0 has ended the test.
  virtual bool stop_told() = 0;
  /// A process other than rank 0, once it fits no more: says so and waits
  /// for rank 0's end of the test; returns the status rank 0 ends with.
  virtual int end() = 0;

  /// Rank 0: the next chunk of process `from`; nothing when that process
  /// has ended without it. Acts on a pending interrupt while it waits.
  virtual std::optional<ChunkResult> receive_chunk(int from) = 0;
  /// Rank 0: tells every other process that the test is over with `status`
  /// and waits until each has ended.
  virtual void finish(int status) = 0;
};

}  // namespace analysis
