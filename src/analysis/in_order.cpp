#include "analysis/in_order.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <new>
#include <optional>
#include <vector>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include "runtime/cancel.h"
#include "runtime/interrupt.h"
#include "runtime/run_stop.h"

#if defined(__SANITIZE_THREAD__)
#define MAXTRAIT_TSAN_HAND_OFFS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MAXTRAIT_TSAN_HAND_OFFS 1
#endif
#endif
#ifdef MAXTRAIT_TSAN_HAND_OFFS
#include <sanitizer/tsan_interface.h>
#endif

// oneTBB's pipeline is the shape of both phases: an input stage run in item
// order (the random draws), a parallel stage (the fits) and an output stage
// run in item order, which takes each item as soon as it and all earlier
// ones are done, while the other threads go on with later items. Its token
// limit bounds the items in flight, and so the memory, whatever the number
// of items. An OpenMP ordered loop would keep a thread waiting at its
// ordered part behind a slow fit instead.
namespace analysis {
namespace {

// Set once by a front end that never waits at the console.
std::atomic<bool> workers_kept{false};

// Items in flight per thread: one that takes this many times the usual
// time still lets every other thread go on. A chunk of many items is
// slowed far less by one long item, so that chunks in flight count items,
// not chunks; yet at least this many chunks per thread are in flight.
constexpr std::size_t kItemsInFlightPerThread = 64;
constexpr std::size_t kLeastChunksInFlightPerThread = 4;
// The ring's memory at most, whatever the thread count.
constexpr std::size_t kRingBudget = std::size_t{32} << 20;

// The pipeline hands an item from stage to stage, and a serial stage from
// thread to thread, inside oneTBB's library, where a thread sanitizer sees
// no synchronisation unless the library was built for it (Debian's is not).
// In a thread-sanitizer build each hand-off is told to it: a stage
// releases the item's slot (and a serial stage itself) as it hands on, and
// the next one acquires them as it takes up. Elsewhere this is nothing.
#ifdef MAXTRAIT_TSAN_HAND_OFFS
class HandOffs {
 public:
  explicit HandOffs(std::size_t slots) : marks_(slots) {}
  void release_slot(std::size_t slot) { __tsan_release(&marks_[slot]); }
  void acquire_slot(std::size_t slot) { __tsan_acquire(&marks_[slot]); }
  void release_stage(char& stage) { __tsan_release(&stage); }
  void acquire_stage(char& stage) { __tsan_acquire(&stage); }

 private:
  std::vector<char> marks_;
};
#else
class HandOffs {
 public:
  explicit HandOffs(std::size_t) {}
  void release_slot(std::size_t) {}
  void acquire_slot(std::size_t) {}
  void release_stage(char&) {}
  void acquire_stage(char&) {}
};
#endif

}  // namespace

std::int64_t run_in_order(std::int32_t threads, std::int64_t items, Flight flight,
                          const InOrderSteps& steps) {
  const std::int64_t chunk = flight.chunk;
  const auto ring = static_cast<std::int64_t>(flight.slots);
  assert(threads >= 1 && chunk >= 1 && chunk <= ring && items >= 0);
  std::optional<runtime::RunStop> stop;
  // Set by the commit stage when a commit ends the run or `ends_after`
  // ends the items: what is still in flight then is passed through unread.
  std::atomic<bool> stopping{false};
  // Items committed, written by the commit stage only.
  std::int64_t done = items;
  // Items committed so far, for the check that the ring never hands out a
  // slot still in use: the pipeline retires chunks in order, and prepares
  // a chunk only when fewer than `ring / chunk` are in flight.
  std::atomic<std::int64_t> committed{0};
  std::int64_t next = 0;
  HandOffs hand_offs(flight.slots);
  // Stand for the two serial stages in the hand-offs.
  char preparing = 0;
  char committing = 0;
  // The caller's cancel check, asked before the commits of each chunk.
  runtime::CancelCheck* const cancel = runtime::cancel_check();

  auto slot_of = [ring](std::int64_t item) { return static_cast<std::size_t>(item % ring); };
  auto end_of = [chunk, items](std::int64_t first) { return std::min(first + chunk, items); };

  // The stages pass on the first item of a chunk alone: a token of at most
  // a pointer's size travels inside the pipeline's own records, whereas a
  // larger one is copied through memory from oneTBB's allocator, written on
  // one thread and read on the next with no hand-off that a thread
  // sanitizer can see.
  auto prepare = [&](tbb::flow_control& control) -> std::int64_t {
    hand_offs.acquire_stage(preparing);
    if (next == items || stopping.load(std::memory_order_acquire)) {
      control.stop();
      hand_offs.release_stage(preparing);
      return 0;
    }
    const std::int64_t first = next;
    next = end_of(first);
    for (std::int64_t item = first; item < next; ++item) {
      assert(item < ring || committed.load(std::memory_order_acquire) > item - ring);
      const std::size_t slot = slot_of(item);
      // The slot's last commit is over: its records may be written again.
      hand_offs.acquire_slot(slot);
      if (steps.prepare) steps.prepare(item, slot);
      hand_offs.release_slot(slot);
    }
    hand_offs.release_stage(preparing);
    return first;
  };
  auto work = [&](std::int64_t first) {
    for (std::int64_t item = first; item < end_of(first); ++item) {
      const std::size_t slot = slot_of(item);
      hand_offs.acquire_slot(slot);
      // After a stop the items still in flight come after it, and with an
      // interrupt pending none of them is committed: skip their work.
      if (!stopping.load(std::memory_order_acquire) && !runtime::interrupt_pending()) {
        steps.work(item, slot);
      }
      hand_offs.release_slot(slot);
    }
    return first;
  };
  auto commit = [&](std::int64_t first) {
    hand_offs.acquire_stage(committing);
    for (std::int64_t item = first; item < end_of(first); ++item) {
      const std::size_t slot = slot_of(item);
      hand_offs.acquire_slot(slot);
      if (!stopping.load(std::memory_order_relaxed)) {
        try {
          // A Ctrl-C ends the run at the next item taken up, whichever
          // thread took the signal and however long until the next console
          // line. The stop is marked before acting on it clears the
          // pending signal, so that no worker sees neither and begins work.
          if (runtime::interrupt_pending()) stopping.store(true, std::memory_order_release);
          runtime::act_on_interrupt();
          if (item == first && cancel != nullptr && cancel->cancelled()) {
            stopping.store(true, std::memory_order_release);
            runtime::cancel_stop();
          }
          steps.commit(item, slot);
          if (steps.ends_after && steps.ends_after(item)) {
            done = item + 1;
            stopping.store(true, std::memory_order_release);
          }
        } catch (const runtime::RunStop& end) {
          stop.emplace(end);
          stopping.store(true, std::memory_order_release);
        }
      }
      committed.store(item + 1, std::memory_order_release);
      hand_offs.release_slot(slot);
    }
    hand_offs.release_stage(committing);
  };

  // The worker threads end with the phase, unless they are kept. The
  // console's waits unblock SIGINT only inside ppoll
  // (runtime::wait_for_input), so that a Ctrl-C cannot slip in before the
  // wait; a worker left idle would take such a signal instead and leave the
  // wait asleep.
  tbb::task_scheduler_handle scheduler{tbb::attach{}};
  // A process allowed on one core only (taskset, a scheduler's binding)
  // fits on one thread: there oneTBB's end of the phase would wait for a
  // worker it never lets go. Nothing depends on the thread count.
  const int used = machine_threads() > 1 ? threads : 1;
  {
    // The global limit lets an arena of more threads than cores have them.
    tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism,
                                    static_cast<std::size_t>(used));
    tbb::task_arena arena(used);
    // What the caller set up before the phase, to the first prepare.
    hand_offs.release_stage(preparing);
    arena.execute([&] {
      tbb::parallel_pipeline(
          static_cast<std::size_t>(ring / chunk),
          tbb::make_filter<void, std::int64_t>(tbb::filter_mode::serial_in_order, prepare) &
              tbb::make_filter<std::int64_t, std::int64_t>(tbb::filter_mode::parallel, work) &
              tbb::make_filter<std::int64_t, void>(tbb::filter_mode::serial_in_order, commit));
    });
  }
  // While another thread of the process runs a phase of its own (calls of
  // the library from several threads), the workers cannot end: they stay
  // for the phases still running.
  if (workers_kept.load(std::memory_order_relaxed) || !tbb::finalize(scheduler, std::nothrow)) {
    scheduler.release();
  }
  // Every commit, and through them every step, to what follows the phase.
  hand_offs.acquire_stage(committing);
  if (stop) throw *stop;
  return done;
}

Flight plan_flight(std::int32_t threads, std::size_t slot_bytes, std::int64_t items,
                   double item_work) {
  assert(threads >= 1 && slot_bytes >= 1 && item_work > 0.0);
  const auto workers = static_cast<std::int64_t>(threads);
  const std::int64_t most = std::max<std::int64_t>(items, 1);
  // Whole items of the chunk's work, at least one; then small enough that
  // every thread has its share of the chunks.
  const double fill = std::ceil(kChunkWork / item_work);
  std::int64_t chunk = fill < static_cast<double>(most) ? static_cast<std::int64_t>(fill) : most;
  chunk = std::clamp<std::int64_t>(chunk, 1,
                                   std::max<std::int64_t>(most / (kChunksPerThread * workers), 1));
  const auto chunk_bytes = static_cast<std::size_t>(chunk) * slot_bytes;
  const auto threads_size = static_cast<std::size_t>(workers);
  const auto chunk_size = static_cast<std::size_t>(chunk);
  const std::size_t for_items =
      (kItemsInFlightPerThread * threads_size + chunk_size - 1) / chunk_size;
  const std::size_t wanted = std::min(
      std::max(for_items, kLeastChunksInFlightPerThread * threads_size), kRingBudget / chunk_bytes);
  const std::size_t chunks = std::max(wanted, static_cast<std::size_t>(workers));
  const std::size_t slots =
      std::min(chunks * static_cast<std::size_t>(chunk), static_cast<std::size_t>(most));
  // Fewer slots than a chunk only where the items are fewer still.
  return {std::max(slots, static_cast<std::size_t>(chunk)), chunk};
}

std::int32_t machine_threads() { return tbb::info::default_concurrency(); }

void keep_workers_between_phases() { workers_kept.store(true, std::memory_order_relaxed); }

}  // namespace analysis
