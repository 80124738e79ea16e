#pragma once

namespace runtime {

/// Routes SIGINT (Ctrl-C) to a flag instead of killing the process, and lets
/// it interrupt a blocked read (no SA_RESTART), so a wait at the console ends.
/// `termination_too`: SIGTERM, SIGHUP, SIGUSR1 and SIGXCPU as well (batch
/// runs, which a job scheduler ends that way), acted on with MT-13 and the
/// status 128 + the signal's number.
void install_interrupt_handler(bool termination_too = false);

/// True for the status of a run ended by one of the termination signals.
bool terminated(int status);

/// True while a keyboard interrupt waits to be acted on.
bool interrupt_pending();

/// Ends the run with KO-05 when a keyboard interrupt is pending (MT-13 for a
/// termination request, naming the signal); called at the
/// end of every line written, every read statement and before every commit
/// of the fits taken up in order (analysis::run_in_order). Any thread may
/// call it.
void act_on_interrupt();

/// In a batch run (the handler installed with `termination_too`), acts on a
/// pending interrupt as act_on_interrupt() does: called inside long
/// computations and reads, so that a signal is honoured within a second.
/// In the dialogue it does nothing: the interrupt waits for the statement
/// boundaries above, as it always has.
void poll_interrupt();

/// Blocks until `fd` has input (or has reached its end). A keyboard interrupt
/// that is pending or arrives during the wait ends the run with KO-05.
void wait_for_input(int fd);

}  // namespace runtime
