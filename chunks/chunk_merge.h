// Joining the chunks of a run into what one whole run leaves.
#pragma once

#include "chunks/chunk_job.h"

// Checks every chunk the whole run needs, in order, up to the first that
// stopped: its record exists, was made on the run's current inputs, and each
// output has the lines the chunk's range says. Then locks every target as a
// whole run does (through symbolic links), removes temporaries an earlier
// merge left, copies the chunk outputs once each into temporaries beside the
// targets, checking their lines and checksums against the records, and
// renames them all into place with the signals held. After a successful merge
// the chunk outputs are removed (the records and logs stay) unless
// keep_chunks; a later merge of the same chunks then needs them run again. Returns 0 when the whole run would end with status 0; 1 when
// it would stop, after the merged files are in place; 1 without touching
// anything, after one line saying why, when the chunks cannot be merged or a
// target is being written; 128 + the signal after SIGINT, SIGTERM or SIGHUP.
int merge_chunks(const ChunkJob& job, bool keep_chunks = true);

// Prints, one per line, the index of every chunk of the run that has no
// completion record made on the run's current inputs, up to the first that
// stopped the run: the chunks a resumed run still has to do. Returns 1 after
// a message when the area cannot be read.
int print_missing_chunks(const ChunkJob& job);
