// The chunk index of an area: for every chunk boundary, where its lines start
// in both area files and the state a whole run carries into that cell, so a
// chunk seeks there instead of reading every earlier line. It is tied to the
// area files it was made from: their identity on disk (checked by every
// chunk, at the cost of a stat) and a checksum of their content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/run/carried_state.h"
#include "common/run/run_settings.h"

// The area files as the index saw them (the device number is kept but not
// compared: see same_file).
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;
  std::uint64_t hash = 0;  // ContentHash of the whole file
};

// Identity without the hash, from an open file or a path. 0, or 1 (errno set).
int file_identity(int fd, FileIdentity& id);
int file_identity(const std::string& path, FileIdentity& id);
// Whether `now` is the same file, unchanged since `then` (hashes not compared).
bool same_file(const FileIdentity& then, const FileIdentity& now);

// A suitable cell before a boundary, enough to simulate it again.
struct LookBackCell {
  std::int64_t index = 0;
  CellRecord record;  // carried fields resolved
  double muV = -999;  // the carried muV at its start
};

constexpr int look_back_cells = 4;  // calverin's; brinmoor keeps none

struct IndexHeader {
  std::int32_t program = 0;  // ProgramKind
  std::int32_t species = 0;  // SpeciesKind
  std::int32_t iterations = 0;
  std::int32_t look_back = 0;  // look-back cells per entry
  std::int32_t balanced = 0;   // 1: chunks of `size` suitable cells (then any unsuitable ones)
  std::int64_t size = 0;       // cells per chunk, or suitable cells when balanced
  std::int64_t cells = 0;      // as a run reads them, a cell that cannot be read included
  std::int64_t chunks = 0;     // entries, at least 1
  FileIdentity covariates, temperatures;
  // The parameter table's size and ContentHash, as the caller gave them.
  std::uint64_t table_size = 0, table_hash = 0;
};

// The state at boundary `first`: cell `first` is the next one read.
struct IndexEntry {
  std::int64_t first = 0;
  std::int64_t covariate_offset = 0, temperature_offset = 0;
  CellRecord record;  // the carried record before cell `first`
  double muV = -999;
  // The last suitable cells before `first`, newest last; `older`: there are
  // suitable cells before the oldest one kept.
  std::vector<LookBackCell> look_back;
  bool older = false;
};

// The tag of the index's temporaries (replacement_prefix).
constexpr const char* index_temporary_tag = "tmp";

// One sequential pass over the area: writes the index of chunks of `size`
// cells (balanced: each chunk ends just after its `size`-th suitable cell, so
// that chunks cost about the same) to a temporary beside `path` and renames it into place. The table
// fields of `header` are kept as given. Returns 0, or 1 after a message
// naming `tool`.
int make_cell_index(const RunSettings& settings, long long size, bool balanced, const std::string& path,
                    const char* tool, IndexHeader& header);

// Reads the header; 0, 1 when there is none, 2 when it is not an index of
// this format (or is cut short).
int read_index_header(const std::string& path, IndexHeader& header);

// Whether the header was made for this program, species and size from the
// area files at these paths as they are now (the table is the caller's to compare).
bool index_is_current(const IndexHeader& header, const RunSettings& settings, long long size, bool balanced);

// The chunk whose range holds cell `cell` (the last one for a cell past the
// area's end), by the entries' first cells. 0, or 1 when they cannot be read.
int chunk_of_cell(const std::string& path, const IndexHeader& header, long long cell, long long& chunk);

// Every entry's first cell, in one read. 0, or 1 when they cannot be read.
int read_entry_firsts(const std::string& path, const IndexHeader& header, std::vector<std::int64_t>& firsts);

// Entry `chunk` (0 <= chunk < header.chunks), its checksum checked. 0, or 1
// when it cannot be read or is damaged.
int read_index_entry(const std::string& path, const IndexHeader& header, long long chunk, IndexEntry& entry);

// Entry `chunk` checked before use: its checksum and place, and its offsets
// against the entry before it (they rise) and against the open area files
// (each is 0 or just after a line feed). 0; 1 when the index cannot be
// opened; 2 when the entry is damaged. `why` says what is wrong.
int read_checked_entry(const std::string& path, const IndexHeader& header, long long chunk, int covariates,
                       int temperatures, IndexEntry& entry, std::string& why);

// Every entry checked as read_checked_entry checks one, and the file's size
// against the header; one read of the index in order. 0, 1, 2 and `why` as there.
int check_index_entries(const std::string& path, const IndexHeader& header, const std::string& covariates,
                        const std::string& temperatures, std::string& why);
