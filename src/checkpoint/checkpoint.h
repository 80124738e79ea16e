#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/run_observer.h"
#include "runfolder/writer.h"

namespace checkpoint {

using runfolder::FitTally;
using runfolder::InputDigest;
using runfolder::Outputs;

/// The state of a permutation test as its checkpoint file keeps it: the
/// program and the run that made it, and everything the test and its
/// outputs need to go on after the runs it has committed.
struct Checkpoint {
  std::string version;
  std::string commit;
  std::vector<std::string> command;  ///< the command line of the process that wrote it
  std::vector<std::pair<std::string, std::string>> options;  ///< option_values of the run
  std::vector<InputDigest> inputs;                           ///< each with its SHA-256
  float D = 0.0F;                                            ///< the observed statistic
  analysis::TestPosition position;
  std::vector<float> statistics;  ///< runs 1 to position.runs_done
  FitTally permuted_fits;         ///< of those runs
};

/// The bytes of a checkpoint file: a JSON text, then a line with the
/// SHA-256 of the bytes before it, so that a file cut short or changed
/// shows as such.
std::string checkpoint_text(const Checkpoint& checkpoint);

/// Why a checkpoint file cannot be used, for the refusal of --resume.
struct UnusableCheckpoint {
  std::string reason;
};

/// The checkpoint in `text`, the bytes of a checkpoint file; throws
/// UnusableCheckpoint when they are cut short, changed or not a checkpoint.
Checkpoint parse_checkpoint(const std::string& text);

/// Reads the checkpoint file `path` (UnusableCheckpoint when there is none
/// or it cannot be used).
Checkpoint read_checkpoint(const std::string& path);

/// What stands in the way of resuming `saved` by a run that would write
/// `current` (the same program, options and input digests); nothing when
/// they agree but for the thread count and --overwrite.
std::optional<std::string> resume_mismatch(const Checkpoint& saved, const Checkpoint& current,
                                           const std::string& path);

/// Writes `checkpoint` to `path` under a temporary name in its folder,
/// brings it to the disk and gives it its name, so that the file is always
/// a whole checkpoint. Ends the run with IO-09 when it cannot.
void write_checkpoint(const std::filesystem::path& path, const Checkpoint& checkpoint);

/// Writes the checkpoints handed to it with write_checkpoint on a thread of
/// its own, so that no run waits for the disk: one at a time, and of those
/// handed while one is written only the last. The first failure is kept
/// and ends the run when it is asked for.
class CheckpointWriter {
 public:
  explicit CheckpointWriter(std::filesystem::path file);
  /// Writes what was handed over, then ends its thread.
  ~CheckpointWriter();
  CheckpointWriter(const CheckpointWriter&) = delete;
  CheckpointWriter& operator=(const CheckpointWriter&) = delete;

  /// Hands `checkpoint` over to be written after the one being written.
  void hand(Checkpoint checkpoint);
  /// True once a write has failed.
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  /// Waits till every checkpoint handed over is written; a failed write
  /// ends the run with its error (IO-09).
  void settle();

 private:
  void write_handed();

  std::filesystem::path file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Checkpoint> next_;
  bool writing_ = false;
  bool ending_ = false;
  std::exception_ptr failure_;
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

/// Keeps the checkpoint of a test run as it goes: at the start of the
/// runs, after a run once `every` has passed since the last one, at the
/// end, and when asked at an interrupt, each written beside the runs by a
/// CheckpointWriter. Reads the runs' statistics and tally from `outputs`,
/// which sees each run first. A resumed run is told the D of its
/// checkpoint and ends with MT-18 if its observed fit gives another.
class Checkpointer final : public analysis::RunObserver {
 public:
  Checkpointer(std::filesystem::path file, std::chrono::duration<double> every, Checkpoint base,
               const Outputs& outputs, std::optional<float> resumed_D);

  void observed_fit_done(const analysis::ObservedSummary& summary) override;
  /// Also ends the run with the error of a checkpoint that could not be
  /// written, at the first run committed after it.
  void test_position(const analysis::TestPosition& position) override;
  void test_done(const analysis::TestSummary& summary) override;

  /// Writes where the test last stood, when it has started, and waits for
  /// it; the runs kept, or nothing when there is no test to keep.
  std::optional<std::int32_t> write_last();
  /// Waits till the checkpoints handed over are on the disk; a write that
  /// failed ends the run (IO-09).
  void settle() { writer_.settle(); }

 private:
  using Clock = std::chrono::steady_clock;
  void write();

  std::chrono::duration<double> every_;
  Checkpoint checkpoint_;
  const Outputs& outputs_;
  std::optional<float> resumed_D_;
  std::filesystem::path file_;
  bool started_ = false;
  Clock::time_point written_;
  CheckpointWriter writer_;
};

}  // namespace checkpoint
