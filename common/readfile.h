// The fitted parameter table of a species and the rows its iterations use.
#pragma once

#include <array>
#include <vector>

// One table line: fields 0 to 7 in file order. The model reads fields 4 to 7.
using ParamRow = std::array<double, 8>;

constexpr int param_columns = 8;
constexpr int table_min_rows = 100000;
constexpr int iteration_stride = 200;

struct ParamTable {
  std::vector<ParamRow> rows;  // at least table_min_rows, zero-filled
  int count = 0;               // lines read, as returned by readTables
};

// Reads one row per line into rows, growing the table past its initial size
// when the file is longer. Returns the number of lines read, or 1 after a
// message when the file cannot be opened.
int readTables(std::vector<ParamRow>& rows, const char* path, int columns, const char* delimiters);

// Creates the zero-filled table and reads it.
ParamTable load_param_table(const char* path);

// Rows 0, 200, 400, ... below count - 1; their number is iteration_count.
std::vector<int> iteration_rows(int count);

// Model fields of a row.
inline double density_alpha(const ParamRow& row) { return row[4]; }
inline double logistic_slope(const ParamRow& row) { return row[6]; }
inline double logistic_midpoint(const ParamRow& row) { return row[7]; }

// Field 5 rounded half away from zero; NaN gives 0 and values beyond the int
// range saturate at its limits.
int window_days(const ParamRow& row);
