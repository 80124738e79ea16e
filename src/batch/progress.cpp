/*
 * Turns the callbacks of a run into progress output. A phase goes through start, advance and end:
 * start sets the counts and the clock and shows the first line, advance shows the new count when
 * enough time has passed, and end closes the phase. Outside a phase, advance and end do nothing. A
 * test needs two callbacks to begin, since one brings its size and the other the runs already
 * done.
 */
#include "batch/progress.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "batch/diagnostics.h"

namespace batch {
namespace {

/// The terminal's bar is redrawn at most this often.
constexpr auto kRedraw = std::chrono::milliseconds(200);
constexpr std::size_t kBarWidth = 24;

// Rounds to whole seconds before splitting, so no part can show 60: 59.6 gives 1:00, and 3725
// gives 1:02:05.
std::string duration_text(double seconds) {
  const auto whole = static_cast<long long>(std::llround(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

std::string progress_text(std::string_view phase, std::string_view unit, std::int64_t done,
                          std::int64_t total, double elapsed_seconds, bool bar,
                          std::int64_t done_before) {
  std::string text(phase);
  if (bar) {
    // The division rounds down, so the bar is full only at the end: 99 of 100 fills 23 of the 24
    // cells. `done` must not exceed `total`, or the unsigned subtraction below would wrap around.
    const auto filled = static_cast<std::size_t>(total > 0 ? done * kBarWidth / total : kBarWidth);
    text.append(" [").append(filled, '#').append(kBarWidth - filled, '.').append("]");
  }
  text.append(" ").append(std::to_string(done)).append(" of ").append(std::to_string(total));
  text.append(" ").append(unit).append(", ").append(duration_text(elapsed_seconds));
  text.append(" elapsed");
  // Needs progress in this process, which also keeps the rate above zero for the division below.
  // With 300 of 1000 done, 100 of them before, 20 seconds give 10 a second and 1:10 left.
  if (done > done_before && elapsed_seconds > 0.0) {
    const double rate = static_cast<double>(done - done_before) / elapsed_seconds;
    char rate_text[32];
    std::snprintf(rate_text, sizeof rate_text, rate >= 100.0 ? "%.0f" : "%.3g", rate);
    text.append(", ").append(rate_text).append(" ").append(unit).append("/s, ");
    text.append(duration_text(static_cast<double>(total - done) / rate)).append(" left");
  }
  return text;
}

// A phase cut short leaves no bar on the terminal and adds no closing line to a log.
Progress::~Progress() { end(false); }

void Progress::start(std::string_view phase, std::string_view unit, std::int64_t total,
                     std::int64_t done_before) {
  phase_ = phase;
  unit_ = unit;
  total_ = total;
  done_ = done_before;
  done_before_ = done_before;
  started_ = now_();
  active_ = true;
  // A log shows the start of each phase as well, so that it tells which one
  // a job is in.
  show(started_);
}

void Progress::show(Clock::time_point now) {
  drawn_ = now;
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  diagnostics_.progress(
      progress_text(phase_, unit_, done_, total_, elapsed, diagnostics_.terminal(), done_before_));
}

void Progress::advance(std::int64_t done) {
  if (!active_) return;
  done_ = done;
  const Clock::time_point now = now_();
  if (diagnostics_.terminal()) {
    if (now - drawn_ >= kRedraw || done_ >= total_) show(now);
    return;
  }
  // The line of the whole phase comes at its end.
  if (done_ < total_ && now - drawn_ >= kLogEvery) show(now);
}

void Progress::end(bool done) {
  if (!active_) return;
  // Shows the count last given to advance, which may be below the total.
  if (done && !diagnostics_.terminal()) show(now_());
  active_ = false;
  diagnostics_.clear_progress();
}

void Progress::observed_fit_started(const analysis::FitPlan& plan) {
  start("observed fit", "quadrats", plan.Q);
}

void Progress::quadrat_fitted(const analysis::QuadratResult& quadrat) { advance(quadrat.position); }

void Progress::observed_fit_done(const analysis::ObservedSummary&) { end(true); }

void Progress::test_started(std::int32_t runs) { test_runs_ = runs; }

void Progress::test_position(const analysis::TestPosition& position) {
  // The size is set back to -1 once used, so later positions of the same test do not restart its
  // phase.
  if (test_runs_ < 0) return;
  start("permutation test", "runs", test_runs_, position.runs_done);
  test_runs_ = -1;
}

void Progress::run_done(std::int32_t run, float) { advance(run); }

void Progress::test_done(const analysis::TestSummary&) { end(true); }

void Progress::fit_failed(std::int32_t, std::int32_t, float, const maxent::FitOutcome&) {
  end(false);
}

}  // namespace batch
