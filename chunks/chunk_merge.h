// Joining the chunks of a run into what one whole run leaves.
#pragma once

#include "chunks/chunk_job.h"

// Checks every chunk the whole run needs, in order, up to the first that
// stopped: its record exists, was made on the run's current inputs, and each
// output has the lines the record and the chunk's range say. Then writes the
// concatenated outputs and diagnostics (the .log beside the outputs) to
// temporary files in the output directory and renames each into place.
// Returns 0 when the whole run would end with status 0; 1 when it would stop,
// after the merged files are in place; 1 without touching anything, after one
// line saying why, when the chunks cannot be merged.
int merge_chunks(const ChunkJob& job);

// Prints, one per line, the index of every chunk of the run that has no
// completion record made on the run's current inputs: the chunks a resumed
// run still has to do. Returns 1 after a message when the area cannot be read.
int print_missing_chunks(const ChunkJob& job);
