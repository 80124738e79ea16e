#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/run_observer.h"
#include "api/engine.h"
#include "api/to_error.h"
#include "maxtrait/maxtrait.h"
#include "runtime/cancel.h"

namespace maxtrait {
namespace {

/// What a relay carries to the calling thread: a run done, a test's
/// position after it, a site fitted.
struct RunDone {
  std::int32_t run = 0;
};
struct SiteDone {
  std::int32_t position = 0;
};
using Event = std::variant<RunDone, analysis::TestPosition, SiteDone>;

void deliver(TestObserver& observer, const Event& event, std::int32_t of) {
  if (const auto* done = std::get_if<RunDone>(&event)) {
    observer.run_done(done->run, of);
  } else if (const auto* at = std::get_if<analysis::TestPosition>(&event)) {
    observer.position(api::public_position(*at));
  }
}

void deliver(FitObserver& observer, const Event& event, std::int32_t of) {
  if (const auto* site = std::get_if<SiteDone>(&event)) observer.site_done(site->position, of);
}

/// Carries the progress of a fit or a test from the thread that runs it to
/// the calling thread, which alone calls the observer: the events it takes
/// (the runs done and positions of a test, the sites of a fit) as they
/// come, and, before the commits of each chunk of fits, the question
/// whether to go on, which the computation waits for.
template <class Observer>
class Relay final : public analysis::RunObserver, public runtime::CancelCheck {
 public:
  /// `of`: the runs of a test, the sites of a fit.
  Relay(Observer& observer, std::int32_t of) : observer_(observer), of_(of) {}

  // The computation's side.
  void run_done(std::int32_t run, float) override {
    if constexpr (kTest) post(RunDone{run});
  }
  void test_position(const analysis::TestPosition& at) override {
    if constexpr (kTest) post(at);
  }
  void quadrat_fitted(const analysis::QuadratResult& quadrat) override {
    if constexpr (!kTest) post(SiteDone{quadrat.position});
  }
  bool cancelled() override {
    std::unique_lock<std::mutex> lock(mutex_);
    asked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return answered_; });
    answered_ = false;
    return cancel_;
  }
  void finish() {
    const std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  /// The calling thread's side: hands every event to the observer and
  /// answers every question until the computation has finished. An
  /// exception of the observer cancels it and is kept for the caller.
  void serve() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return asked_ || finished_ || !events_.empty(); });
      std::vector<Event> events = std::move(events_);
      events_.clear();
      const bool asked = asked_;
      const bool finished = finished_;
      asked_ = false;
      lock.unlock();
      for (const Event& event : events) hand_over(event);
      if (asked) {
        const bool cancel = ask();
        lock.lock();
        cancel_ = cancel;
        answered_ = true;
        changed_.notify_all();
      } else if (finished) {
        return;
      }
    }
  }

  /// What the observer threw, if it did.
  std::exception_ptr failure() const { return failure_; }

 private:
  static constexpr bool kTest = std::is_same_v<Observer, TestObserver>;

  void post(Event event) {
    const std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  void hand_over(const Event& event) {
    if (failure_) return;
    try {
      deliver(observer_, event, of_);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  bool ask() {
    if (failure_) return true;
    try {
      return observer_.cancelled();
    } catch (...) {
      failure_ = std::current_exception();
      return true;
    }
  }

  Observer& observer_;
  const std::int32_t of_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  bool asked_ = false;
  bool answered_ = false;
  bool cancel_ = false;
  bool finished_ = false;
  std::exception_ptr failure_;
};

/// `compute(relay)` on a thread of its own, under the relay's cancel
/// check, while the calling thread serves `observer`: its result, or what
/// it or the observer threw (the observer's first).
template <class Observer, class Compute>
auto relayed(Observer& observer, std::int32_t of, Compute compute) {
  Relay<Observer> relay(observer, of);
  std::optional<decltype(compute(relay))> result;
  std::exception_ptr error;
  std::thread runner([&] {
    try {
      const runtime::CancelScope scope(relay);
      result = api::or_error([&] { return compute(relay); });
    } catch (...) {
      error = std::current_exception();
    }
    relay.finish();
  });
  relay.serve();
  runner.join();
  if (relay.failure()) std::rethrow_exception(relay.failure());
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

}  // namespace

FitResult fit(const Study& study, const Model& model, const FitOptions& options,
              FitObserver* observer) {
  if (observer == nullptr) {
    return api::or_error([&] { return api::fit(study, model, options, nullptr); });
  }
  const auto sites = static_cast<std::int32_t>(study.sites().size());
  return relayed(*observer, sites, [&](analysis::RunObserver& relay) {
    return api::fit(study, model, options, &relay);
  });
}

TestResult test(const Study& study, const Model& model, const FitResult& fit,
                const TestOptions& options, TestObserver* observer) {
  api::TestRun run;
  run.fit = &fit;
  if (observer == nullptr) {
    return api::or_error([&] { return api::test(study, model, fit.options, options, run); });
  }
  return relayed(*observer, options.runs, [&](analysis::RunObserver& relay) {
    run.observer = &relay;
    return api::test(study, model, fit.options, options, run);
  });
}

}  // namespace maxtrait
