#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/in_order.h"
#include "analysis/run_observer.h"
#include "api/engine.h"
#include "api/to_error.h"
#include "maxtrait/maxtrait.h"
#include "runtime/cancel.h"

namespace maxtrait {
namespace {

/// The worker threads stay from one call to the next: calls from several
/// threads at once then share them, and none ends them under another.
void keep_workers() {
  static const bool kept = [] {
    analysis::keep_workers_between_phases();
    return true;
  }();
  (void)kept;
}

/// Carries a test's progress from the thread that runs it to the calling
/// thread, which alone calls the observer: the runs done and positions as
/// they come, and, before the commits of each chunk of fits, the question
/// whether to go on, which the test waits for.
class Relay final : public analysis::RunObserver, public runtime::CancelCheck {
 public:
  Relay(TestObserver& observer, std::int32_t runs) : observer_(observer), runs_(runs) {}

  // The test's side.
  void run_done(std::int32_t run, float) override { post(run); }
  void test_position(const analysis::TestPosition& at) override { post(at); }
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
  /// answers every question until the test has finished. An exception of
  /// the observer cancels the test and is kept for the caller.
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
      for (const Event& event : events) deliver(event);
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
  using Event = std::variant<std::int32_t, analysis::TestPosition>;

  void post(Event event) {
    const std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  void deliver(const Event& event) {
    if (failure_) return;
    try {
      if (const auto* run = std::get_if<std::int32_t>(&event)) {
        observer_.run_done(*run, runs_);
      } else {
        observer_.position(api::public_position(std::get<analysis::TestPosition>(event)));
      }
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

  TestObserver& observer_;
  const std::int32_t runs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  bool asked_ = false;
  bool answered_ = false;
  bool cancel_ = false;
  bool finished_ = false;
  std::exception_ptr failure_;
};

}  // namespace

FitResult fit(const Study& study, const Model& model, const FitOptions& options) {
  keep_workers();
  return api::or_error([&] { return api::fit(study, model, options, nullptr); });
}

TestResult test(const Study& study, const Model& model, const FitResult& fit,
                const TestOptions& options, TestObserver* observer) {
  keep_workers();
  if (observer == nullptr) {
    return api::or_error(
        [&] { return api::test(study, model, fit, options, nullptr, nullptr, nullptr); });
  }
  Relay relay(*observer, options.runs);
  std::optional<TestResult> result;
  std::exception_ptr error;
  std::thread runner([&] {
    try {
      const runtime::CancelScope scope(relay);
      result = api::or_error(
          [&] { return api::test(study, model, fit, options, &relay, nullptr, nullptr); });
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

}  // namespace maxtrait
