// General reader of delimited numeric text; every line is a row, none is a header.
#include "common/readfile.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "common/fields.h"

int readTables(std::vector<ParamRow>& rows, const char* path, int columns, const char* delimiters) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    std::fprintf(stderr, "readTables: error opening file %s for reading\n", path);
    return 1;
  }
  // A ParamRow holds param_columns values, so a larger request is cut here to keep row[c] inside
  // the array.
  if (columns > param_columns) columns = param_columns;
  LineBuffer line;
  int count = 0;
  while (read_line(file, line)) {
    // Doubling plus one lets even an empty vector grow (0, 1, 3, 7). The resize may move the rows,
    // so the reference below is taken after it.
    if (static_cast<std::size_t>(count) >= rows.size()) rows.resize(rows.size() * 2 + 1, ParamRow{});
    ParamRow& row = rows[count];
    char* cursor = nullptr;
    char* field = next_field(line.data, delimiters, &cursor);
    // Once the fields run out the remaining columns keep their zeros.
    for (int c = 0; c < columns && field != nullptr; ++c) {
      convert_field(field, row[c]);
      field = next_field(nullptr, delimiters, &cursor);
    }
    // A line counts even if it supplied no field; its row is then all zeros.
    ++count;
  }
  free_line(line);
  std::fclose(file);
  return count;
}

ParamTable load_param_table(const char* path) {
  ParamTable table;
  table.rows.assign(table_min_rows, ParamRow{});
  table.count = readTables(table.rows, path, param_columns, "\t");
  return table;
}

std::vector<int> iteration_rows(int count) {
  std::vector<int> rows;
  // The bound is strict: count 401 gives 0 and 200, 402 adds 400, and 1 or less gives none.
  for (long r = 0; r < static_cast<long>(count) - 1; r += iteration_stride) rows.push_back(static_cast<int>(r));
  return rows;
}

int window_days(const ParamRow& row) {
  const double rounded = std::round(row[5]);
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(rounded)) return 0;
  if (rounded >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (rounded <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(rounded);
}
