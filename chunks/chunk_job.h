// A chunk of an area's cells: which run it belongs to, where its own run tree
// lies, and what identifies the inputs it was run on.
#pragma once

#include <string>
#include <vector>

#include "common/range/cell_index.h"
#include "common/run/run_settings.h"
#include "common/text/options.h"
#include "common/text/paths.h"

// One chunked run, as given on the tool's command line. Paths are relative to
// the working directory, the run/ directory beside input_files/ and exp/.
struct ChunkJob {
  std::string program;  // path or name of brinmoor or calverin, as given
  ProgramKind kind = ProgramKind::season;
  RunOptions options;
  RunPaths paths;                 // the whole run's inputs and outputs
  std::vector<std::string> args;  // the program's own arguments, verbatim
  long long size = 0;             // cells per chunk
  // Filled by open_chunk_run:
  RunSettings settings;  // what the program's own set-up fixes (the table only when indexing)
  IndexHeader index;     // the current chunk index of the run
  std::string identity;  // chunk_identity's lines without the chunk line
};

// Reads "SIZE PROGRAM OPTIONS..." from args[first...]. Returns 0, or 1 after
// a message (the options' own messages come from the programs' checks).
int parse_chunk_job(const std::vector<std::string>& args, std::size_t first, ChunkJob& job);

// Makes the chunk index when there is none or it no longer fits the area
// files (one process at a time, under a lock beside it), then reads its
// header and the run's identity. Returns 0, or 1 after a message.
int open_chunk_run(ChunkJob& job);

// <chunk_set_dir>/index
std::string index_path(const ChunkJob& job);

// The program name of a kind, which is also its log file stem.
const char* program_word(ProgramKind kind);

// ../chunks/<species>/<area>/<program>_<disease>_<continent>_<size>: the
// trees of every chunk of the run, one directory per chunk index.
std::string chunk_set_dir(const ChunkJob& job);
std::string chunk_dir(const ChunkJob& job, long long index);

// A path of the run (relative to run/) inside a chunk's tree: the chunk's
// run/ stands where the run's own does, so it names the chunk's copy.
std::string in_chunk(const std::string& chunk_dir, const std::string& relative);

// The log of a run's diagnostics beside its outputs:
// ../exp/<species>/<area>/<program>_<disease>.log
std::string merged_log_path(const ChunkJob& job);

// The first and the last cell of chunk `index` within the area (the last is
// first - 1 for a chunk past the end).
long long chunk_first(const ChunkJob& job, long long index);
long long chunk_last(const ChunkJob& job, long long index);

// The lines that describe what a chunk was run on: the run's words, the
// generator's environment, the size and content checksum of each input, and
// the chunk's place. Two chunks of one run differ only in the chunk line.
// Needs open_chunk_run.
std::string chunk_identity(const ChunkJob& job, long long index);
