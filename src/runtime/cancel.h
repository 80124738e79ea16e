#pragma once

namespace runtime {

/// A caller's check of whether the computations it started should end:
/// asked between chunks of fits, from whichever thread takes them up in
/// order (see analysis::run_in_order), never two at once. A check that says
/// yes ends the run there (cancel_stop()).
class CancelCheck {
 public:
  virtual ~CancelCheck() = default;
  virtual bool cancelled() = 0;
};

/// Installs `check` for the computations started on this thread while the
/// scope lives (scopes nest; the innermost counts).
class CancelScope {
 public:
  explicit CancelScope(CancelCheck& check);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  CancelCheck* outer_;
};

/// The check of this thread's innermost CancelScope; null outside any.
CancelCheck* cancel_check();

/// The error line of a run its caller cancelled.
inline constexpr const char* kCancelledLine = "*ERR* KO-05 cancelled by the caller";

/// Ends the run with kCancelledLine and the status of an interrupt (130).
[[noreturn]] void cancel_stop();

}  // namespace runtime
