// The completion record a chunk leaves in its tree when its program has
// ended by itself: what it was run on, its exit status, and the lines and
// checksum of each file the merge joins (its outputs and its log). A chunk without one did not finish (crashed, killed, still running).
#pragma once

#include <string>
#include <vector>

#include "common/text/content_hash.h"

struct ChunkRecord {
  std::string identity;     // chunk_identity() at the time of the run
  int status = 0;           // the program's exit status, 0 or 1
  std::vector<long long> lines;  // per merged file (merged_files' order); -1 when absent
  std::vector<std::string> hashes;  // per merged file: its ContentHash in hex, "-" when absent
  double seconds = -1;      // the program's wall time; -1 when not known
};

// Lines and checksum of a file, from one read; lines -1 when it cannot be opened.
struct FileSummary {
  long long lines = -1;
  std::string hash = "-";
};
FileSummary summarize_file(const std::string& path);

std::string record_path(const std::string& chunk_dir);

// The tool's small text files (records, the merge record, the inputs file),
// whole or absent: a temporary beside the file, renamed into place. 0, or 1
// after a message.
int replace_text(const std::string& path, const std::string& text);

// Written to a temporary file and renamed into place, so a record is whole
// or absent. Returns 1 after a message.
int write_record(const std::string& chunk_dir, const ChunkRecord& record);

// 0 with the record read; 1 when there is none; 2 when it is malformed.
int read_record(const std::string& chunk_dir, ChunkRecord& record);

// The record's summary of output o.
FileSummary recorded(const ChunkRecord& record, std::size_t o);


// A merged file as the merge left it: its content's summary and what stat
// said of it then (without the device number, which a network file system
// may show differently on every node).
struct FileStamp {
  FileSummary summary;
  long long size = -1, inode = 0, mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;
};

// What stat says of `path`, through links. 0, or 1 when it cannot be looked up.
int stat_stamp(const std::string& path, FileStamp& stamp);

// Whether `path` still holds what `stamp` says: stat shows the file as it
// was, or else its content is the same.
bool file_unchanged(const std::string& path, const FileStamp& stamp);

// The state of a merged run: what the merge was made from, how the run
// ended (0, or 1 when it stopped in chunk `taken - 1`) and every target it
// replaced, as named by the run. While the identity and every target still
// hold, the run is merged: a merge again has nothing to do, whether or not
// the chunk outputs are still there.
struct MergeRecord {
  std::string identity;
  int status = 0;
  long long taken = 0;
  std::vector<std::string> targets;
  std::vector<FileStamp> stamps;
};

// <chunk_set_dir>/merge-record
std::string merge_record_path(const std::string& set_dir);
// Whole or absent, as the chunk records. 0, or 1 after a message.
int write_merge_record(const std::string& set_dir, const MergeRecord& record);
// 0 with the record read; 1 when there is none; 2 when it is malformed.
int read_merge_record(const std::string& set_dir, MergeRecord& record);

// The first line of `actual` whose key=value differs from `expected`, as its
// key, or "" when both are equal.
std::string first_difference(const std::string& expected, const std::string& actual);
