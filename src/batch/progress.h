#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "analysis/run_observer.h"

namespace batch {

class Diagnostics;

/// How far the observed fit and the permutation runs are, on standard
/// error: on a terminal a bar redrawn a few times a second and erased at
/// the end of each phase; elsewhere (a pipe, a cluster job's log) one line
/// at the start of each phase, one when it is done, and between them one
/// at most every kLogEvery. Each shows the work done of the whole, the time
/// elapsed, the rate and the time left. It only reads the values.
class Progress final : public analysis::RunObserver {
 public:
  using Clock = std::chrono::steady_clock;
  /// The time now, from `Clock` but in tests.
  using Now = std::function<Clock::time_point()>;

  /// The least time between two lines of a log within a phase.
  static constexpr std::chrono::seconds kLogEvery{10};

  explicit Progress(Diagnostics& diagnostics, Now now = Clock::now)
      : diagnostics_(diagnostics), now_(std::move(now)) {}
  ~Progress() override;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void observed_fit_started(const analysis::FitPlan& plan) override;
  void quadrat_fitted(const analysis::QuadratResult& quadrat) override;
  void observed_fit_done(const analysis::ObservedSummary&) override;
  void test_started(std::int32_t runs) override;
  /// The first position starts the test's progress, after the runs a
  /// resumed test has done before.
  void test_position(const analysis::TestPosition& position) override;
  void run_done(std::int32_t run, float) override;
  void test_done(const analysis::TestSummary&) override;
  void fit_failed(std::int32_t, std::int32_t, float, const maxent::FitOutcome&) override;

 private:
  void start(std::string_view phase, std::string_view unit, std::int64_t total,
             std::int64_t done_before = 0);
  void advance(std::int64_t done);
  /// Ends the phase shown; a log gets its last line when it is `done`.
  void end(bool done);
  void show(Clock::time_point now);

  Diagnostics& diagnostics_;
  Now now_;
  std::string_view phase_;
  std::string_view unit_;
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
  std::int64_t done_before_ = 0;  ///< done by an earlier process, not in the rate
  std::int64_t test_runs_ = -1;   ///< the runs of a test yet to start its progress
  Clock::time_point started_;
  Clock::time_point drawn_;  ///< of the last bar or line shown
  bool active_ = false;
};

/// One progress line: the phase, a bar on a terminal, `done` of `total`
/// units, the elapsed time, the rate and the time left; the rate counts
/// the units done in the elapsed time, after `done_before`.
std::string progress_text(std::string_view phase, std::string_view unit, std::int64_t done,
                          std::int64_t total, double elapsed_seconds, bool bar,
                          std::int64_t done_before = 0);

}  // namespace batch
