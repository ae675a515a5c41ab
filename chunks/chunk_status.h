// What a chunked run has come to, for the person who runs it on a cluster.
#pragma once

#include "chunks/chunk_job.h"

// Prints the state of one run: its chunks done (a completion record the
// merge takes), running (a start record: host, pid, since when), failed (the
// tool's line on why, or a start record whose process on this host is gone)
// and missing; the cells done; an estimate of the chunk time left from the
// finished chunks' times; then one line per failed and per running chunk.
// Needs the run's index: without a current one it says so and makes none.
// Returns 0, or 1 after a message when the run cannot be read.
int print_run_status(const ChunkJob& job);

// `status` with no run given: every run found below ../chunks/, in order.
// Returns 0, or 1 when any of them could not be read.
int print_every_status();
