// Joining the chunks of a run into what one whole run leaves.
#pragma once

#include <vector>

#include "chunks/chunk_job.h"
#include "chunks/chunk_record.h"

// A run is merged while its merge record (chunk_record.h) was made on the
// current inputs and every target still holds what that merge put there;
// merging it again changes nothing, whether or not the chunk outputs are
// still there (--remove-chunks then only removes those left).
//
// Otherwise the merge checks every chunk the whole run needs, in order, up to
// the first that stopped: its record exists, was made on the run's current
// inputs, and each file (merged_files) has the lines the chunk's range says.
// Then it checks every target as a whole run does (none may be an input,
// through links) and locks it, removes temporaries an earlier merge left,
// copies the chunk files once each into temporaries beside the targets,
// checking their lines and checksums against the records, renames them all
// into place with the signals held, and writes the merge record. A SIGKILL
// between two renames can leave some targets new and the rest old, with no
// new merge record: the next merge makes them all new. With keep_chunks
// false the chunk outputs are then removed (records and logs stay).
// Returns 0 when the whole run would end with status 0; 1 when it would
// stop, after the merged files are in place; 1 without touching anything,
// after one line saying why, when the chunks cannot be merged or a target is
// being written; 128 + the signal after SIGINT, SIGTERM or SIGHUP (during the
// removal of the chunk outputs: after a line saying that the same merge
// again finishes it).
int merge_chunks(const ChunkJob& job, bool keep_chunks = true);

// Whether chunk `index` has a completion record the merge takes, read into
// `record` (its files are not read). Needs open_chunk_run.
bool chunk_is_done(const ChunkJob& job, long long index, ChunkRecord& record);

// Whether the run is merged (above). Needs open_chunk_run.
bool merged_already(const ChunkJob& job);

// The chunks the merge would refuse, up to the first that stopped the run,
// reading every chunk file as the merge does: the chunks a resumed run still
// has to do. None when the run is merged. Needs open_chunk_run.
std::vector<long long> chunks_to_run(const ChunkJob& job);

// Prints chunks_to_run, one per line. Returns 1 after a message when the
// area cannot be read.
int print_missing_chunks(const ChunkJob& job);
