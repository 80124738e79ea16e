#include "analysis/in_order.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <optional>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include "textio/interrupt.h"
#include "textio/run_stop.h"

// oneTBB's pipeline is the shape of both phases: an input stage run in item
// order (the random draws), a parallel stage (the fits) and an output stage
// run in item order, which takes each item as soon as it and all earlier
// ones are done, while the other threads go on with later items. Its token
// limit bounds the items in flight, and so the memory, whatever the number
// of items. An OpenMP ordered loop would keep a thread waiting at its
// ordered part behind a slow fit instead.
namespace analysis {
namespace {

// Items in flight per thread: a fit that takes this many times the usual
// time still lets every other thread go on.
constexpr std::size_t kSlotsPerThread = 64;
// The ring's memory at most, whatever the thread count.
constexpr std::size_t kRingBudget = std::size_t{32} << 20;

struct Token {
  std::int64_t item = 0;
  std::size_t slot = 0;
};

}  // namespace

void run_in_order(std::int32_t threads, std::int64_t items, std::size_t slots,
                  const InOrderSteps& steps) {
  assert(threads >= 1 && slots >= 1 && items >= 0);
  std::optional<textio::RunStop> stop;
  std::atomic<bool> stopping{false};
  // Items committed so far, for the check that the ring never hands out a
  // slot still in use: the pipeline retires items in order, and prepares
  // an item only when fewer than `slots` are in flight.
  std::atomic<std::int64_t> committed{0};
  std::int64_t next = 0;
  const auto ring = static_cast<std::int64_t>(slots);

  auto prepare = [&](tbb::flow_control& control) -> Token {
    if (next == items || stopping.load(std::memory_order_acquire)) {
      control.stop();
      return {};
    }
    assert(next < ring || committed.load(std::memory_order_acquire) > next - ring);
    const Token token{next, static_cast<std::size_t>(next % ring)};
    if (steps.prepare) steps.prepare(token.item, token.slot);
    ++next;
    return token;
  };
  auto work = [&](Token token) {
    // After a stop the items still in flight come after it: skip their fits.
    if (!stopping.load(std::memory_order_acquire)) steps.work(token.item, token.slot);
    return token;
  };
  auto commit = [&](Token token) {
    if (!stopping.load(std::memory_order_relaxed)) {
      try {
        // A Ctrl-C ends the run at the next item taken up, whichever thread
        // took the signal and however long until the next console line.
        textio::act_on_interrupt();
        steps.commit(token.item, token.slot);
      } catch (const textio::RunStop& end) {
        stop.emplace(end);
        stopping.store(true, std::memory_order_release);
      }
    }
    committed.store(token.item + 1, std::memory_order_release);
  };

  // The worker threads end with the phase. The console's waits unblock
  // SIGINT only inside ppoll (textio::wait_for_input), so that a Ctrl-C
  // cannot slip in before the wait; a worker left idle would take such a
  // signal instead and leave the wait asleep.
  tbb::task_scheduler_handle scheduler{tbb::attach{}};
  {
    // The global limit lets an arena of more threads than cores have them.
    tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism,
                                    static_cast<std::size_t>(threads));
    tbb::task_arena arena(threads);
    arena.execute([&] {
      tbb::parallel_pipeline(
          slots, tbb::make_filter<void, Token>(tbb::filter_mode::serial_in_order, prepare) &
                     tbb::make_filter<Token, Token>(tbb::filter_mode::parallel, work) &
                     tbb::make_filter<Token, void>(tbb::filter_mode::serial_in_order, commit));
    });
  }
  tbb::finalize(scheduler);
  if (stop) throw *stop;
}

std::size_t ring_size(std::int32_t threads, std::size_t slot_bytes, std::int64_t items) {
  assert(threads >= 1 && slot_bytes >= 1);
  const auto workers = static_cast<std::size_t>(threads);
  const std::size_t wanted = std::min(kSlotsPerThread * workers, kRingBudget / slot_bytes);
  const auto most = static_cast<std::size_t>(std::max<std::int64_t>(items, 1));
  return std::min(std::max(wanted, workers), most);
}

std::int32_t machine_threads() { return tbb::info::default_concurrency(); }

}  // namespace analysis
