// Running one chunk of a run in its own tree.
#pragma once

#include <string>

#include "chunks/chunk_job.h"

// Lays out the chunk's tree (input_files linked to the run's own, empty
// exp/<species>/<area>/ and run/), runs the program there on cells
// [index * size, index * size + size) with its diagnostics in the tree's
// stderr file, from the run's chunk index (made first if needed). Records the
// chunk when it finished: status 0, or a stop of the model (is_model_stop).
// Returns 0 when the record is written; 128 + the signal after SIGINT,
// SIGTERM or SIGHUP, passed on to the program and waited for; 1 after a
// message for any other end (no record: the engine runs it again) and for a
// chunk past the area's last.
int run_chunk(const ChunkJob& job, long long index);

// Written by run_chunk in the chunk's directory for `status`: the start
// record (host=, pid=, started= in seconds since the epoch) and, for a chunk
// that ended without a completion record, the tool's line saying why.
std::string start_path(const std::string& chunk_dir);
std::string failure_path(const std::string& chunk_dir);

// Whether the last line of a program's diagnostics is one of the model's own
// stops, which the same inputs give every time.
bool is_model_stop(const std::string& line);
