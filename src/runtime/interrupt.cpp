#include "runtime/interrupt.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>

#include "runtime/run_stop.h"

namespace runtime {
namespace {

// The process-wide state: a signal handler can do nothing but
// set a flag, which the text layer polls at its statement boundaries. The
// signal may land on any thread, and the flag is read by whichever thread
// takes up the next commit: an atomic, lock-free so that the handler may
// touch it. It holds the signal that arrived (0: none); a termination
// request is not replaced by a later Ctrl-C.
std::atomic<int> interrupt_flag{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Set once, before any other thread starts, by a batch run's installation.
bool batch_handling = false;

// What a job scheduler sends before it kills a job (its time is up, its
// node is going, its terminal gone): each ends a batch run as SIGTERM does.
constexpr int kTerminations[] = {SIGTERM, SIGHUP, SIGUSR1, SIGXCPU};

extern "C" void on_interrupt(int signal) {
  if (signal != SIGINT) {
    interrupt_flag.store(signal);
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
  if (termination_too) {
    for (const int signal : kTerminations) sigaction(signal, &action, nullptr);
  }
  batch_handling = termination_too;
}

bool terminated(int status) {
  return std::any_of(std::begin(kTerminations), std::end(kTerminations),
                     [status](int signal) { return status == kExitBySignal + signal; });
}

bool interrupt_pending() { return interrupt_flag.load() != 0; }

void act_on_interrupt() {
  const int signal = interrupt_flag.exchange(0);
  if (signal == 0) return;
  if (signal == SIGINT) error_stop("KO-05", "program interrupted from keyboard");
  throw RunStop(std::string("*ERR* MT-13 program terminated (SIG") + sigabbrev_np(signal) + ")",
                kExitBySignal + signal);
}

void poll_interrupt() {
  if (batch_handling && interrupt_flag.load(std::memory_order_relaxed) != 0) act_on_interrupt();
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
