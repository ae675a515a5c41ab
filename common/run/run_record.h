// The run record (ARBO_RUN_RECORD=PATH): what a run was made from and how it
// ended, as a small JSON object with one key a line, written whole when the
// run ends, whatever ended it. The chunk tool joins its chunks' records into
// the whole run's with the same rendering.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/run/cell_result.h"
#include "common/run/run_settings.h"

// The cells a run wrote, by class. brinmoor's classes partition them;
// calverin has no class of its own for 10 or fewer people, so there
// low_population counts the suitable cells of 10 or fewer (simulated, R0 0).
struct CellTally {
  long long cells = 0;
  long long missing_data = 0, low_population = 0, unsuitable = 0, suitable = 0;
  long long with_season = 0;  // brinmoor: suitable cells whose mean season is above 0 days
};

void tally_cell(CellTally& tally, const CellResult& result);

// A file as the record names it: its path, size and ContentHash.
struct InputStamp {
  std::string path;
  long long size = -1;  // -1: not read yet, or unreadable
  std::uint64_t hash = 0;
};

// Reads the whole file for its size and checksum (size -1 when it cannot, or
// when it is not a regular file).
InputStamp stamp_file(const std::string& path);

struct RunOutcome {
  CellTally tally;
  int status = 0;
  std::string message;  // the last stderr line, when status != 0
  std::string started;  // UTC, ISO 8601
  double seconds = 0;
  int threads = 1;
};

// One top-level key and its value, already in JSON.
struct RecordField {
  std::string key;
  std::string value;
};
using RecordFields = std::vector<RecordField>;

// A JSON string literal of `text` (bytes that are not UTF-8 become U+FFFD).
std::string json_string(const std::string& text);

// The build's version: `git describe` when the build was configured, or the
// release number where there was no git.
const char* program_version();

std::string utc_now_iso8601();

// The record of a run; `options_known` false when the run stopped before its
// options passed their checks (the option words are then empty).
RecordFields run_record_fields(const RunSettings& settings, bool options_known,
                               const std::array<InputStamp, 3>& inputs, const RunOutcome& outcome);

// The "cells" value of a record, and back (false when it is not one).
std::string cells_json(const CellTally& tally, ProgramKind program);
bool parse_cells_json(const std::string& text, CellTally& tally);

// The "seconds" value: "%.3f".
std::string seconds_json(double seconds);

// {, one "key": value a line, }.
std::string render_record(const RecordFields& fields);

// Reads render_record's layout back; false when `text` is not in it.
bool parse_record(const std::string& text, RecordFields& fields);

// The value of a key, or nullptr.
const std::string* record_field(const RecordFields& fields, const std::string& key);
void set_record_field(RecordFields& fields, const std::string& key, const std::string& value);

// Writes `text` to a temporary beside `path` and renames it into place, under
// the exclusive lock the programs take on their outputs. 0, or 1 after
// "error: cannot write %s: %s\n" (or the lock's refusal).
int replace_file_whole(const std::string& path, const std::string& text);
