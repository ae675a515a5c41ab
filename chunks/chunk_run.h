// Running one chunk of a run in its own tree.
#pragma once

#include <string>

#include "chunks/chunk_job.h"

// Lays out the chunk's tree (input_files linked to the run's own, empty
// exp/<species>/<area>/ and run/), runs the program there on cells
// [index * size, index * size + size) with its diagnostics in the tree's
// stderr file, and records how it ended. Returns 0 when the record is
// written, whatever the program's status; 1 after a message when the chunk
// could not run or ended by a signal (no record: the engine runs it again).
int run_chunk(const ChunkJob& job, long long index);

// Whether the last line of a program's diagnostics is one of the model's own
// stops, which the same inputs give every time.
bool is_model_stop(const std::string& line);
