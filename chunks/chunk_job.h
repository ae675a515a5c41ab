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
  long long size = 0;             // cells per chunk, or suitable cells when balanced
  bool balanced = false;          // SIZE given as "<n>s": chunks of n suitable cells
  // Filled by open_chunk_run:
  RunSettings settings;  // what the program's own set-up fixes (the table only when indexing)
  IndexHeader index;     // the current chunk index of the run
  std::string identity;  // chunk_identity's lines without the chunk line
  std::vector<std::int64_t> firsts;  // balanced: each chunk's first cell, from the index
};

// The size as given: "20000", or "500s" for balanced chunks.
std::string size_word(const ChunkJob& job);

// Reads "SIZE PROGRAM OPTIONS..." from args[first...]; SIZE is a number of
// cells, or a number followed by "s": chunks balanced by work, each ending
// just after its SIZE-th suitable cell (the cells the programs simulate). Returns 0, or 1 after
// a message (the options' own messages come from the programs' checks).
int parse_chunk_job(const std::vector<std::string>& args, std::size_t first, ChunkJob& job);

// How much of a current index open_chunk_run checks: its header (always),
// the entry of one chunk (and the one before it), or every entry; or only
// its header, making none when it is not current (for `status`).
enum class IndexCheck { header, entry, all, never_make };

// Makes the chunk index when there is none, it no longer fits the area files
// or the check finds it damaged (one process at a time, under a lock beside
// it), then reads its header and the run's identity. Returns 0, or 1 after a
// message; a refusal leaves no file or directory behind. With never_make, 2
// without a message when the index is not current.
int open_chunk_run(ChunkJob& job, IndexCheck check = IndexCheck::header, long long chunk = 0);

// ../chunks/<species>/<area>/<program>_<size>.index: one index for every run
// of the area it fits. What it holds depends on the area files, the program,
// the species and the size; of the table only on whether it gives any
// iteration, and the table is the species' own. Diseases and continents share it.
std::string index_dir(const ChunkJob& job);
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

// A chunk's own run record (ARBO_RUN_RECORD of its program): <chunk_dir>/run.json
std::string chunk_run_record_path(const std::string& chunk_dir);

// The whole run's record: ARBO_RUN_RECORD, or by default
// ../exp/<species>/<area>/<program>_<disease>_<continent>.run.json
std::string merged_run_record_path(const ChunkJob& job);

// With ARBO_REGIONS: the regions file must have a line for every cell of the
// area. 0, or 1 after one line.
int check_regions_file(const ChunkJob& job);

// The log of a run's diagnostics beside its outputs:
// ../exp/<species>/<area>/<program>_<disease>.log
std::string merged_log_path(const ChunkJob& job);

// A file the merge joins from every chunk: the piece each chunk leaves
// (relative to its directory) and the run's target (relative to run/). An
// output holds a line per cell; the log is the program's diagnostics, which
// every chunk leaves (perhaps empty) and `merge --remove-chunks` keeps.
struct MergedFile {
  std::string piece;
  std::string target;
  bool log = false;
};

// Every file a merge joins, in the order of the records' lists: the
// program's outputs in opening order, then its log. Records, merges,
// `missing` and `status` all follow this one list.
std::vector<MergedFile> merged_files(const ChunkJob& job);

// The first and the last cell of chunk `index` within the area (the last is
// first - 1 for a chunk past the end).
long long chunk_first(const ChunkJob& job, long long index);
long long chunk_last(const ChunkJob& job, long long index);

// The lines that describe what a chunk was run on: the run's words, the
// generator's environment, the size and content checksum of each input, and
// the chunk's place. Two chunks of one run differ only in the chunk line.
// Needs open_chunk_run.
std::string chunk_identity(const ChunkJob& job, long long index);

// <chunk_set_dir>/inputs: the run's identity (what its inputs are by size and
// checksum), rewritten only when that changes. An engine that reruns a job
// when an input is newer than its output (Snakemake) takes this file as the
// chunks' input: a file only touched, or rewritten with the same content,
// then reruns nothing. Returns 0, or 1 after a message. Needs open_chunk_run.
std::string inputs_stamp_path(const ChunkJob& job);
int stamp_inputs(const ChunkJob& job);
