// The fitted parameter table of a species and the rows its iterations use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <vector>

// One table line: fields 0 to 7 in file order. The model reads fields 4 to 7.
using ParamRow = std::array<double, 8>;

constexpr int param_columns = 8;
constexpr int iteration_stride = 200;
// The block reader's read size; lines may span blocks.
constexpr std::size_t table_block_size = std::size_t{1} << 20;
// The longest table read, in bytes. A reading that holds the table in memory,
// and counts its lines in an int, runs out of memory on a table that never
// ends (/dev/zero, a FIFO fed without end) long before this; a real table is
// about 10 MB (100000 lines of 8 fields), and ten million lines of them pass.
// Past it the reading stops, with table_without_end for its count, and the
// run ends as such a reading would: "error: out of memory".
constexpr long long table_byte_limit = (1LL << 31) - 1;
constexpr long long table_without_end = -1;

// Only the rows iterations use are held: memory grows with the number of
// iterations, not with the length of the file.
struct ParamTable {
  std::vector<ParamRow> rows;  // file lines 0, 200, 400, ... below count - 1, in order
  long long count = 0;         // lines read, as returned by readTables
};

inline bool is_without_end(const ParamTable& table) { return table.count == table_without_end; }

// Counts every line of the file and converts lines 0, stride, 2 * stride, ...
// (the last one too) into rows, which is emptied first; a line's fields after
// the requested columns are neither converted nor held. Returns the number of
// lines, or 1 with rows empty after a message when the file cannot be opened
// or read, or table_without_end with rows empty and no message past
// table_byte_limit bytes.
long long readTables(std::vector<ParamRow>& rows, const char* path, int columns, const char* delimiters,
                     int stride);

// readTables on a file already open; path names it in the read error message.
// Smaller blocks (at least 1 byte) give the same result; tests use them to put
// block boundaries anywhere in a short file. Returns table_without_end once
// more than byte_limit bytes have come (tests give a small limit).
long long read_table_stream(std::FILE* file, const char* path, std::vector<ParamRow>& rows, int columns,
                            const char* delimiters, int stride, std::size_t block_size = table_block_size,
                            long long byte_limit = table_byte_limit);

// The same result the plain way, for tests: every line read whole and split,
// every field converted by sscanf.
long long read_table_lines(std::FILE* file, const char* path, std::vector<ParamRow>& rows, int columns,
                           const char* delimiters, int stride);

// Reads the table and keeps its iteration rows.
ParamTable load_param_table(const char* path);

// Model fields of a row.
inline double density_alpha(const ParamRow& row) { return row[4]; }
inline double logistic_slope(const ParamRow& row) { return row[6]; }
inline double logistic_midpoint(const ParamRow& row) { return row[7]; }

// Field 5 rounded half away from zero; NaN gives 0 and values beyond the int
// range saturate at its limits.
int window_days(const ParamRow& row);
