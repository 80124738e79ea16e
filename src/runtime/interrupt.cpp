#include "runtime/interrupt.h"

#include <poll.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

#include "runtime/run_stop.h"

namespace runtime {
namespace {

// The one piece of process-wide state: a signal handler can do nothing but
// set a flag, which the text layer polls at its statement boundaries. The
// signal may land on any thread, and the flag is read by whichever thread
// takes up the next commit: an atomic, lock-free so that the handler may
// touch it. It holds the signal that arrived (0: none); a termination
// request is not replaced by a later Ctrl-C.
std::atomic<int> interrupt_flag{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interrupt(int signal) {
  if (signal == SIGTERM) {
    interrupt_flag.store(SIGTERM);
  } else {
    int none = 0;
    interrupt_flag.compare_exchange_strong(none, signal);
  }
}

}  // namespace

void install_interrupt_handler(bool termination_too) {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  if (termination_too) sigaction(SIGTERM, &action, nullptr);
}

bool interrupt_pending() { return interrupt_flag.load() != 0; }

void act_on_interrupt() {
  const int signal = interrupt_flag.exchange(0);
  if (signal == 0) return;
  if (signal == SIGTERM) throw RunStop("*ERR* MT-13 program terminated (SIGTERM)", kExitTerminated);
  error_stop("KO-05", "program interrupted from keyboard");
}

void wait_for_input(int fd) {
  // SIGINT stays blocked between the test of the flag and the wait, and
  // ppoll unblocks it atomically: a Ctrl-C typed just before the wait
  // cannot be lost while the program sleeps until the next line.
  sigset_t with_sigint;
  sigset_t previous;
  sigemptyset(&with_sigint);
  sigaddset(&with_sigint, SIGINT);
  pthread_sigmask(SIG_BLOCK, &with_sigint, &previous);
  sigset_t during_wait = previous;
  sigdelset(&during_wait, SIGINT);
  while (interrupt_flag.load() == 0) {
    pollfd watch{fd, POLLIN, 0};
    if (ppoll(&watch, 1, nullptr, &during_wait) >= 0 || errno != EINTR) break;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  act_on_interrupt();
}

}  // namespace runtime
