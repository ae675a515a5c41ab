// A chunk of an area's cells: which run it belongs to, where its own run tree
// lies, and what identifies the inputs it was run on.
#pragma once

#include <string>
#include <vector>

#include "common/options.h"
#include "common/paths.h"

// One chunked run, as given on the tool's command line. Paths are relative to
// the working directory, the run/ directory beside input_files/ and exp/.
struct ChunkJob {
  std::string program;  // path or name of brinmoor or calverin, as given
  ProgramKind kind = ProgramKind::season;
  RunOptions options;
  RunPaths paths;                 // the whole run's inputs and outputs
  std::vector<std::string> args;  // the program's own arguments, verbatim
  long long size = 0;             // cells per chunk
};

// Reads "SIZE PROGRAM OPTIONS..." from args[first...]. Returns 0, or 1 after
// a message (the options' own messages come from the programs' checks).
int parse_chunk_job(const std::vector<std::string>& args, std::size_t first, ChunkJob& job);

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

// Cells of the area as the programs read them: pairs of lines, up to the end
// of the shorter file. Returns -1 after a message when a file cannot be read.
long long area_cell_count(const RunPaths& paths);

// Chunks of the run: at least one, so an empty area still has its set-up.
long long chunk_count(long long cells, long long size);

// The lines that describe what a chunk was run on: the run's words, the
// generator's environment, the size and modification time of each input,
// and the chunk's place. Two chunks of one run differ only in the chunk line.
std::string chunk_identity(const ChunkJob& job, long long index);
