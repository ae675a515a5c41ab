// Interruption of a run: SIGINT and SIGTERM only set a flag, which the writer
// reads at each cell boundary, so the outputs end on the same whole cell; a
// second signal ends the process at once.
#pragma once

// Installs the handlers of SIGINT and SIGTERM (with SA_RESTART, so that reads
// go on); a signal the process was started with ignored stays ignored. Until
// it is called, both signals end the process as by default.
void install_interrupt_handlers();

// Whether SIGINT or SIGTERM has come; prints nothing.
bool interrupt_received();

// 0 while no signal has come; else writes "error: interrupted\n" and returns
// the exit status 128 + the number of the first signal received.
int check_interrupt();

// Blocks SIGINT and SIGTERM in the calling thread. Worker threads call it
// first, so that the signals are taken by the main thread, whose handler only
// sets the flag that the writer's turn reads at each cell boundary.
void block_interrupts_in_thread();
