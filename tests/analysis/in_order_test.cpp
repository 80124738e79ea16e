// run_in_order on its own, with steps that keep a trace of what they saw:
// the commits take the items in order, each after its own work, whatever
// the work's durations; a slot is never handed to an item while another
// holds it; a stop (a failed commit or a keyboard interrupt) leaves every
// later item uncommitted and prepares nothing beyond what was in flight, and
// so does a commit after which the steps end the items.
#include "analysis/in_order.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/interrupt.h"
#include "runtime/run_stop.h"

namespace {

constexpr std::int64_t kItems = 200;

/// A thread count, a ring size and the items of a chunk.
struct Shape {
  std::int32_t threads;
  std::size_t slots;
  std::int64_t chunk = 1;
};

// Chunks of 7 leave a shorter last one (200 = 28 x 7 + 4); 6 slots in
// chunks of 4 keep one chunk in flight.
const Shape kShapes[] = {{1, 1}, {1, 4},     {1, 60, 50}, {2, 1}, {2, 3},  {2, 6, 4},   {3, 2},
                         {3, 7}, {3, 21, 7}, {8, 1},      {8, 5}, {8, 64}, {8, 64, 16}, {8, 9, 3}};

/// How long one item's work takes, and whether it sleeps or keeps its
/// thread busy all the while.
struct Pause {
  std::chrono::microseconds time{0};
  bool spin = false;
};

void take(const Pause& pause) {
  if (!pause.spin) {
    std::this_thread::sleep_for(pause.time);
    return;
  }
  const auto end = std::chrono::steady_clock::now() + pause.time;
  while (std::chrono::steady_clock::now() < end) {
  }
}

/// Pauses of 0 to `longest` microseconds, half of them spun, drawn from
/// `seed`.
std::vector<Pause> random_pauses(std::uint32_t seed, int longest) {
  std::mt19937 draw(seed);
  std::uniform_int_distribution<int> micros(0, longest);
  std::vector<Pause> pauses(kItems);
  for (Pause& pause : pauses) {
    pause.time = std::chrono::microseconds(micros(draw));
    pause.spin = (draw() & 1U) != 0;
  }
  return pauses;
}

/// What the steps of one run_in_order call saw. The faults are counted
/// rather than asserted, since the work steps run on the pool's threads.
struct Trace {
  std::vector<std::int64_t> prepared;   ///< the items, as their prepares ran
  std::vector<std::int64_t> committed;  ///< the items whose commit step began
  int slot_faults = 0;                  ///< a step that found its slot holding another item
  int flight_faults = 0;                ///< a prepare with `slots` items already in flight
  /// The thread that did each item's work, and the items in the order their
  /// work began.
  std::vector<std::thread::id> worker;
  std::vector<std::int64_t> work_order;
  /// Items whose work began once the test had raised its interrupt.
  int late_work = 0;
  std::optional<runtime::RunStop> stop;
  std::int64_t done = -1;  ///< what run_in_order returned; -1 after a stop
};

/// Set by a hook just before it raises an interrupt.
std::atomic<bool> interrupt_raised{false};

/// Hooks into the steps at one item: `in_work` from its work, `in_commit`
/// from its commit step (which may throw).
struct Hooks {
  std::function<void(std::int64_t item)> in_work;
  std::function<void(std::int64_t item)> in_commit;
  std::function<bool(std::int64_t item)> ends_after;
};

/// Runs kItems items through run_in_order. Prepare writes the item's number
/// into its slot, work checks it and writes a result, and commit checks
/// that the slot still holds its own item and its result, then frees it.
Trace run_traced(const Shape& shape, const std::vector<Pause>& pauses, const Hooks& hooks = {}) {
  struct Record {
    std::int64_t item = -1;  // -1: free
    std::int64_t result = -1;
  };
  std::vector<Record> ring(shape.slots);
  std::atomic<int> slot_faults{0};
  std::atomic<std::int64_t> done{0};
  auto result_of = [](std::int64_t item) { return 3 * item + 1; };
  Trace trace;
  trace.worker.resize(static_cast<std::size_t>(kItems));
  std::vector<std::int64_t> work_order(static_cast<std::size_t>(kItems), -1);
  std::atomic<std::size_t> works_begun{0};
  std::atomic<int> late_work{0};
  interrupt_raised.store(false);

  analysis::InOrderSteps steps;
  steps.prepare = [&](std::int64_t item, std::size_t slot) {
    trace.prepared.push_back(item);
    if (item - done.load() >= static_cast<std::int64_t>(shape.slots)) ++trace.flight_faults;
    if (ring[slot].item != -1) ++slot_faults;
    ring[slot] = {item, -1};
  };
  steps.work = [&](std::int64_t item, std::size_t slot) {
    if (ring[slot].item != item || ring[slot].result != -1) ++slot_faults;
    if (interrupt_raised.load()) ++late_work;
    work_order[works_begun++] = item;
    trace.worker[static_cast<std::size_t>(item)] = std::this_thread::get_id();
    take(pauses[static_cast<std::size_t>(item)]);
    if (hooks.in_work) hooks.in_work(item);
    ring[slot].result = result_of(item);
  };
  steps.commit = [&](std::int64_t item, std::size_t slot) {
    trace.committed.push_back(item);
    if (ring[slot].item != item || ring[slot].result != result_of(item)) ++slot_faults;
    if (hooks.in_commit) hooks.in_commit(item);
    ring[slot] = {};
    done.store(item + 1);
  };
  steps.ends_after = hooks.ends_after;
  try {
    trace.done = analysis::run_in_order(shape.threads, kItems, {shape.slots, shape.chunk}, steps);
  } catch (const runtime::RunStop& stop) {
    trace.stop = stop;
  }
  trace.slot_faults = slot_faults.load();
  trace.late_work = late_work.load();
  work_order.resize(works_begun.load());
  trace.work_order = work_order;
  return trace;
}

/// The items 0 to `count` - 1.
std::vector<std::int64_t> first_items(std::int64_t count) {
  std::vector<std::int64_t> items(static_cast<std::size_t>(count));
  std::iota(items.begin(), items.end(), std::int64_t{0});
  return items;
}

std::string describe(const Shape& shape) {
  return std::to_string(shape.threads) + " threads, " + std::to_string(shape.slots) +
         " slots, chunks of " + std::to_string(shape.chunk);
}

/// Whether the items of each chunk were worked by one thread, one after the
/// other: a chunk is handed on whole.
bool chunks_kept_together(const Trace& trace, std::int64_t chunk) {
  std::vector<std::size_t> begun(static_cast<std::size_t>(kItems));
  for (std::size_t k = 0; k < trace.work_order.size(); ++k) {
    begun[static_cast<std::size_t>(trace.work_order[k])] = k;
  }
  for (std::size_t item = 1; item < trace.work_order.size(); ++item) {
    if (static_cast<std::int64_t>(item) % chunk == 0) continue;
    if (trace.worker[item] != trace.worker[item - 1] || begun[item] < begun[item - 1]) {
      return false;
    }
  }
  return true;
}

// Work of seeded random lengths finishes out of order on several threads;
// the commits still take every item once, in order, after its own work.
TEST(InOrderRun, CommitsEveryItemInOrderAfterItsWork) {
  std::uint32_t seed = 1;
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(describe(shape));
    const Trace trace = run_traced(shape, random_pauses(seed++, 300));
    EXPECT_FALSE(trace.stop.has_value());
    EXPECT_EQ(trace.done, kItems);
    EXPECT_EQ(trace.prepared, first_items(kItems));
    EXPECT_EQ(trace.committed, first_items(kItems));
    EXPECT_EQ(trace.slot_faults, 0);
    EXPECT_EQ(trace.flight_faults, 0);
    EXPECT_TRUE(chunks_kept_together(trace, shape.chunk));
  }
}

// Now and then a long item holds up the commits while short ones behind it
// finish: the ring fills up, and a slot handed out before its item's commit
// is over would be found holding another item.
TEST(InOrderRun, NeverHandsOutASlotStillInUse) {
  std::vector<Pause> pauses(kItems, Pause{std::chrono::microseconds(20), false});
  for (std::size_t item = 3; item < pauses.size(); item += 11) {
    pauses[item] = {std::chrono::microseconds(3000), item % 2 == 0};
  }
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(describe(shape));
    const Trace trace = run_traced(shape, pauses);
    EXPECT_EQ(trace.committed, first_items(kItems));
    EXPECT_EQ(trace.slot_faults, 0);
    EXPECT_EQ(trace.flight_faults, 0);
  }
}

// A commit that ends the run ends run_in_order with its stop: no later item
// is committed, and no item is prepared beyond those in flight then.
TEST(InOrderRun, StopsAtTheFirstFailedCommit) {
  std::uint32_t seed = 100;
  for (const Shape& shape : kShapes) {
    for (const std::int64_t failing :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{57}, kItems - 1}) {
      SCOPED_TRACE(describe(shape) + ", failing item " + std::to_string(failing));
      Hooks hooks;
      hooks.in_commit = [failing](std::int64_t item) {
        if (item == failing) runtime::error_stop("CA-01", "item " + std::to_string(item));
      };
      const Trace trace = run_traced(shape, random_pauses(seed++, 100), hooks);
      ASSERT_TRUE(trace.stop.has_value());
      EXPECT_EQ(trace.stop->error_line(), "*ERR* CA-01 item " + std::to_string(failing));
      EXPECT_EQ(trace.stop->status(), runtime::kExitFailed);
      EXPECT_EQ(trace.committed, first_items(failing + 1));
      const auto prepared = static_cast<std::int64_t>(trace.prepared.size());
      EXPECT_EQ(trace.prepared, first_items(prepared));
      EXPECT_LE(prepared, failing + static_cast<std::int64_t>(shape.slots));
      EXPECT_EQ(trace.slot_faults, 0);
    }
  }
}

// A commit after which the steps end the items ends run_in_order normally,
// with the number of items committed: no later item is committed, and no
// item is prepared beyond those in flight then. Items in flight stay in
// their slots unread, and the ring never hands one out twice.
TEST(InOrderRun, EndsAfterTheCommitThatEndsTheItems) {
  std::uint32_t seed = 300;
  for (const Shape& shape : kShapes) {
    for (const std::int64_t last :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{57}, kItems - 1}) {
      SCOPED_TRACE(describe(shape) + ", last item " + std::to_string(last));
      Hooks hooks;
      int asked = 0;
      hooks.ends_after = [&](std::int64_t item) {
        ++asked;
        return item == last;
      };
      const Trace trace = run_traced(shape, random_pauses(seed++, 100), hooks);
      EXPECT_FALSE(trace.stop.has_value());
      EXPECT_EQ(trace.done, last + 1);
      EXPECT_EQ(asked, last + 1);
      EXPECT_EQ(trace.committed, first_items(last + 1));
      const auto prepared = static_cast<std::int64_t>(trace.prepared.size());
      EXPECT_EQ(trace.prepared, first_items(prepared));
      EXPECT_LE(prepared, last + static_cast<std::int64_t>(shape.slots));
      EXPECT_EQ(trace.slot_faults, 0);
      EXPECT_EQ(trace.flight_faults, 0);
    }
  }
}

// A Ctrl-C is acted on when the next item's turn comes, before its commit:
// the run ends with KO-05 and status 130, nothing later is committed, and
// the interrupt is no longer pending.
TEST(InOrderRun, KeyboardInterruptEndsTheRunBeforeTheNextCommit) {
  runtime::install_interrupt_handler();
  constexpr std::int64_t kAt = 41;
  auto interrupt_at = [](std::int64_t item) {
    if (item != kAt) return;
    std::raise(SIGINT);
    // The thread sanitizer runs a signal's handler late, at the raising
    // thread's next intercepted call: wait until the interrupt is pending
    // (or, on a pool thread, already taken by the run), so that the work
    // counted as late is the work begun after the run could see it.
    for (int waited = 0; waited < 1000 && !runtime::interrupt_pending(); ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    interrupt_raised.store(true);
  };
  std::uint32_t seed = 200;
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(describe(shape));
    {
      SCOPED_TRACE("from the commit of item 41");
      Hooks hooks;
      hooks.in_commit = interrupt_at;
      const Trace trace = run_traced(shape, random_pauses(seed++, 100), hooks);
      ASSERT_TRUE(trace.stop.has_value());
      EXPECT_EQ(trace.stop->error_line(), "*ERR* KO-05 program interrupted from keyboard");
      EXPECT_EQ(trace.stop->status(), runtime::kExitInterrupted);
      EXPECT_EQ(trace.committed, first_items(kAt + 1));
      EXPECT_LE(static_cast<std::int64_t>(trace.prepared.size()),
                kAt + 1 + static_cast<std::int64_t>(shape.slots));
      EXPECT_FALSE(runtime::interrupt_pending());
    }
    {
      // The signal lands on a pool thread while earlier items may still be
      // committing: item 41 itself is never committed.
      SCOPED_TRACE("from the work of item 41");
      Hooks hooks;
      hooks.in_work = interrupt_at;
      const Trace trace = run_traced(shape, random_pauses(seed++, 100), hooks);
      ASSERT_TRUE(trace.stop.has_value());
      EXPECT_EQ(trace.stop->status(), runtime::kExitInterrupted);
      const auto committed = static_cast<std::int64_t>(trace.committed.size());
      EXPECT_EQ(trace.committed, first_items(committed));
      EXPECT_LE(committed, kAt);
      EXPECT_FALSE(runtime::interrupt_pending());
      // Nor does any later item's work begin, the rest of its chunk's
      // included, except on a thread that was just beginning one.
      EXPECT_LE(trace.late_work, shape.threads - 1);
    }
  }
  // One already pending ends the run before the first commit.
  std::raise(SIGINT);
  const Trace trace = run_traced({3, 4}, random_pauses(seed, 100));
  ASSERT_TRUE(trace.stop.has_value());
  EXPECT_EQ(trace.stop->status(), runtime::kExitInterrupted);
  EXPECT_TRUE(trace.committed.empty());
  EXPECT_FALSE(runtime::interrupt_pending());
}

// The flight of a phase: chunks of whole items of about kChunkWork (one
// item where an item is as long), no fewer than kChunksPerThread for each
// thread; 64 items a thread in flight, in 4 chunks a thread at least,
// held within the ring's memory budget; and no more slots than items.
TEST(InOrderRun, ChunksAreSizedToTheWorkAndTheThreads) {
  struct Case {
    const char* what;
    std::int32_t threads;
    std::size_t slot_bytes;
    std::int64_t items;
    double item_work;
    std::int64_t chunk;  ///< expected
    std::size_t slots;   ///< expected
  };
  const Case cases[] = {
      {"short fits, many items", 15, 2000, 74925, 17000.0, 16, 960},
      {"short fits in chunks of many", 15, 2200, 74925, 12300.0, 22, 60 * 22},
      {"work of exactly two chunks' worth", 1, 100, 1000, analysis::kChunkWork / 2.0, 2, 64},
      {"fits as long as a chunk", 15, 2000, 74925, analysis::kChunkWork, 1, 960},
      {"longer fits", 4, 2000, 1000, 1.0e9, 1, 256},
      {"few items for the threads", 15, 2000, 75, 100.0, 1, 75},
      {"a share for each thread", 2, 100, 1000, 100.0, 125, 1000},
      {"one thread", 1, 100, 1000, 100.0, 250, 1000},
      {"no items", 3, 100, 0, 100.0, 1, 1},
      {"large records", 4, std::size_t{1} << 24, 1000, 1.0e9, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const analysis::Flight flight =
        analysis::plan_flight(c.threads, c.slot_bytes, c.items, c.item_work);
    EXPECT_EQ(flight.chunk, c.chunk);
    EXPECT_EQ(flight.slots, c.slots);
    EXPECT_LE(flight.chunk, static_cast<std::int64_t>(flight.slots));
    EXPECT_LE(static_cast<std::int64_t>(flight.slots), std::max<std::int64_t>(c.items, 1));
    // Every thread has a chunk in flight where the items allow.
    if (c.items >= c.threads * flight.chunk) {
      EXPECT_GE(static_cast<std::int64_t>(flight.slots), c.threads * flight.chunk);
    }
  }
}

// A process allowed on one core still ends the phase when asked for more
// threads (it once waited for ever at the end of it). The items run in a
// child process bound to one core; the test gives it a minute at most.
TEST(InOrderRun, EndsOnOneCoreWhateverTheThreadsAskedFor) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
    std::vector<std::int64_t> committed;
    analysis::InOrderSteps steps;
    steps.work = [](std::int64_t, std::size_t) {};
    steps.commit = [&](std::int64_t item, std::size_t) { committed.push_back(item); };
    const std::int64_t done = analysis::run_in_order(4, 100, {8, 2}, steps);
    _exit(done == 100 && committed.size() == 100 ? 0 : 1);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the phase did not end on one core";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
