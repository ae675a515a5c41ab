// Interruption of a run: SIGINT, SIGTERM and SIGHUP only set a flag, which the
// writer reads at each cell boundary, so the outputs end on the same whole
// cell; a second signal ends the process at once. A thread waiting for input
// that may never come (a FIFO without a writer) is woken by the first signal.
#pragma once

#include <signal.h>

// The signals that interrupt a run (and a merge), in one place.
constexpr int interrupt_signal_numbers[] = {SIGINT, SIGTERM, SIGHUP};

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (with SA_RESTART, so
// that reads go on); a signal the process was started with ignored stays
// ignored (nohup). Until it is called, the signals end the process as by
// default. SIGXFSZ is ignored from then on: a write past the file size limit
// (ulimit -f) then fails as on a full disk and is reported as such.
void install_interrupt_handlers();

// Waits until `fd` has data, its end or an error to read, or until the first
// signal has come, whichever thread took it (a worker holds the signals back,
// and the handler's restarted calls would block for ever). True when it is
// readable; false, with errno EINTR, once a signal has come (at once if one
// already had). Before install_interrupt_handlers a signal ends the process.
bool wait_for_input(int fd);

// Whether SIGINT, SIGTERM or SIGHUP has come; prints nothing.
bool interrupt_received();

// 0 while no signal has come; else writes "error: interrupted\n" and returns
// the exit status 128 + the number of the first signal received.
int check_interrupt();

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread. Worker threads call
// it first, so that the signals are taken by the main thread, whose handler
// only sets the flag that the writer's turn reads at each cell boundary.
void block_interrupts_in_thread();

// Holds the three signals back in the calling thread over a step that must
// not be cut (emptying every output); returns the mask to restore, after
// which a held signal is taken as usual.
sigset_t hold_interrupts();
void release_interrupts(const sigset_t& previous);
