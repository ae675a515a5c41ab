// The completion record a chunk leaves in its tree when its program has
// ended by itself: what it was run on, its exit status and the lines of each
// output. A chunk without one did not finish (crashed, killed, still running).
#pragma once

#include <string>
#include <vector>

#include "common/text/content_hash.h"

struct ChunkRecord {
  std::string identity;     // chunk_identity() at the time of the run
  int status = 0;           // the program's exit status, 0 or 1
  std::vector<long long> lines;  // per output in opening order; -1 when absent
  std::vector<std::string> hashes;  // per output: its ContentHash in hex, "-" when absent
};

// Lines and checksum of a file, from one read; lines -1 when it cannot be opened.
struct FileSummary {
  long long lines = -1;
  std::string hash = "-";
};
FileSummary summarize_file(const std::string& path);

std::string record_path(const std::string& chunk_dir);

// Written to a temporary file and renamed into place, so a record is whole
// or absent. Returns 1 after a message.
int write_record(const std::string& chunk_dir, const ChunkRecord& record);

// 0 with the record read; 1 when there is none; 2 when it is malformed.
int read_record(const std::string& chunk_dir, ChunkRecord& record);

// The record's summary of output o.
FileSummary recorded(const ChunkRecord& record, std::size_t o);


// The first line of `actual` whose key=value differs from `expected`, as its
// key, or "" when both are equal.
std::string first_difference(const std::string& expected, const std::string& actual);
