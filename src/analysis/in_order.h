#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace analysis {

/// The steps of every item that run_in_order carries out. `slot` names the
/// item's record in the caller's ring of `slots` records: no other item
/// uses it from the item's prepare to the end of its commit.
struct InOrderSteps {
  /// In item order, before the item's work, for what must happen in order
  /// (drawing from the random stream); may be empty.
  std::function<void(std::int64_t item, std::size_t slot)> prepare;
  /// Side by side, in any order; a thread carries out one item's work at a
  /// time from start to end. Writes nothing and throws nothing.
  std::function<void(std::int64_t item, std::size_t slot)> work;
  /// In item order, each as soon as its work and every earlier commit are
  /// done: the item's console lines, results records and sums.
  std::function<void(std::int64_t item, std::size_t slot)> commit;
  /// In item order, right after each item's commit, when set: true ends the
  /// items there, with no error. No later item is committed, nothing more is
  /// prepared, and the work of the items in flight is skipped or, where it
  /// has begun, left unread.
  std::function<bool(std::int64_t item)> ends_after;
};

/// Multiply-adds of work a chunk of items aims at: at a few nanoseconds
/// each, about a millisecond of a thread, against a hand-off of a few
/// microseconds.
inline constexpr double kChunkWork = 262144.0;
/// Chunks each thread has at least, where there are that many items: a
/// phase of few items still spreads over every thread.
inline constexpr std::int64_t kChunksPerThread = 4;

/// How the items travel: `slots` records in the caller's ring, and runs of
/// `chunk` consecutive items (1 <= chunk <= slots) handed from step to step
/// and from thread to thread together, so that short items do not each pay
/// a hand-off. What the steps see of any item does not depend on either.
struct Flight {
  std::size_t slots = 1;
  std::int64_t chunk = 1;
};

/// Takes items 0 to `items` - 1 through their steps on `threads` threads,
/// with `flight.slots` items at most between their prepare and their
/// commit; a thread does the work of a chunk's items one after the other. A
/// commit that ends the run (runtime::RunStop) ends run_in_order with that
/// stop once the work in flight is done: no later item is committed, and
/// no item not yet prepared is prepared. A keyboard interrupt pending when
/// an item's turn comes ends the run so (KO-05) before the item's commit;
/// from the moment it is pending, no item's work begins, so that it is acted
/// on within the time of one item's work on each thread, whatever the
/// chunk. The cancel check of the calling thread's runtime::CancelScope,
/// if any, is asked before the commits of each chunk; a yes ends the run
/// so (runtime::cancel_stop) before them. Returns the number of items
/// committed: `items`, or fewer where `ends_after` ended them.
std::int64_t run_in_order(std::int32_t threads, std::int64_t items, Flight flight,
                          const InOrderSteps& steps);

/// The flight of `items` items on `threads` threads, each item about
/// `item_work` multiply-adds of work and held in a record of `slot_bytes`
/// bytes: chunks of about kChunkWork multiply-adds (one item where an item
/// is as long), yet at least kChunksPerThread chunks for every thread where
/// there are that many items; enough items in flight that the others go
/// on while a slow one holds up the commits (64 a thread, in 4 chunks a
/// thread at least), within a fixed memory budget; never more slots than
/// `items`.
Flight plan_flight(std::int32_t threads, std::size_t slot_bytes, std::int64_t items,
                   double item_work);

/// The number of threads this process may run on at once: the cores of
/// the machine that it is allowed to use.
std::int32_t machine_threads();

/// Keeps the worker threads from one run_in_order to the next, for a
/// process that never waits at the console (where an idle worker could
/// take the keyboard's signal from the wait): many short phases (the
/// chunks of a shared test) then do not start and end threads each time.
void keep_workers_between_phases();

}  // namespace analysis
