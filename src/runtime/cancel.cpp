/*
 * Keeps a thread's innermost cancel check in a thread-local pointer, with outer ones saved in the
 * nested scopes.
 */
#include "runtime/cancel.h"

#include "runtime/run_stop.h"

namespace runtime {
namespace {

thread_local CancelCheck* current = nullptr;

}  // namespace

CancelScope::CancelScope(CancelCheck& check) : outer_(current) { current = &check; }

// Must run on the constructing thread, innermost scope first, or `current` ends up naming the
// wrong check.
CancelScope::~CancelScope() { current = outer_; }

CancelCheck* cancel_check() { return current; }

void cancel_stop() { throw RunStop(kCancelledLine, kExitInterrupted); }

}  // namespace runtime
