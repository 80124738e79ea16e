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

/// Takes items 0 to `items` - 1 through their steps on `threads` threads,
/// with `slots` items at most between their prepare and their commit. A
/// commit that ends the run (runtime::RunStop) ends run_in_order with that
/// stop once the work in flight is done: no later item is committed, and
/// no item not yet prepared is prepared. A keyboard interrupt pending when
/// an item's turn comes ends the run so (KO-05) before the item's commit.
/// Returns the number of items committed: `items`, or fewer where
/// `ends_after` ended them.
std::int64_t run_in_order(std::int32_t threads, std::int64_t items, std::size_t slots,
                          const InOrderSteps& steps);

/// The ring size for `threads` threads and records of `slot_bytes` bytes:
/// enough items in flight that the others go on while a slow item holds up
/// the commits, within a fixed memory budget; never more than `items`.
std::size_t ring_size(std::int32_t threads, std::size_t slot_bytes, std::int64_t items);

/// The number of threads this process may run on at once: the cores of
/// the machine that it is allowed to use.
std::int32_t machine_threads();

/// Keeps the worker threads from one run_in_order to the next, for a
/// process that never waits at the console (where an idle worker could
/// take the keyboard's signal from the wait): many short phases (the
/// chunks of a shared test) then do not start and end threads each time.
void keep_workers_between_phases();

}  // namespace analysis
