// General reader of delimited numeric text; every line is a row, none is a header.
// Lines are counted in large blocks; only the kept lines are split and converted,
// exactly as a whole-line reader followed by strtok and "%lf" would do it.
#include "common/text/readfile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "common/text/fields.h"

namespace {

// The text of one kept line as a line reader hands it to the splitter: up to a
// NUL byte, else through the line feed. It stops early once the requested
// number of tokens is complete: nothing after that can reach a column.
struct KeptLine {
  std::string text;
  bool closed = false;
  bool in_token = false;
  int tokens = 0;
};

void start_line(KeptLine& line, int columns) {
  line.text.clear();
  line.closed = columns <= 0;
  line.in_token = false;
  line.tokens = 0;
}

void append_text(KeptLine& line, const char* begin, const char* end, int columns, const char* delimiters) {
  if (line.closed) return;
  const char* p = begin;
  for (; p < end && !line.closed; ++p) {
    const char c = *p;
    if (c == '\0') {
      line.closed = true;
    } else if (std::strchr(delimiters, c) != nullptr) {
      if (line.in_token && line.tokens == columns) line.closed = true;
      line.in_token = false;
    } else if (!line.in_token) {
      line.in_token = true;
      ++line.tokens;
    }
  }
  // p stops one past the byte that closed the line; that byte is not text.
  const char* text_end = line.closed ? p - 1 : p;
  if (text_end > begin) line.text.append(begin, text_end);
}

using Converter = void (*)(const char*, double&);

ParamRow convert_text(char* text, int columns, const char* delimiters, Converter convert) {
  ParamRow row{};
  char* cursor = nullptr;
  char* field = next_field(text, delimiters, &cursor);
  // Once the fields run out the remaining columns keep their zeros.
  for (int c = 0; c < columns && field != nullptr; ++c) {
    convert(field, row[c]);
    field = next_field(nullptr, delimiters, &cursor);
  }
  return row;
}

ParamRow convert_line(KeptLine& line, int columns, const char* delimiters) {
  return convert_text(line.text.data(), columns, delimiters, convert_field);
}

long long read_failed(const char* path, std::vector<ParamRow>& rows) {
  std::fprintf(stderr, "readTables: error reading file %s\n", path);
  rows.clear();
  return 1;
}

}  // namespace

long long read_table_stream(std::FILE* file, const char* path, std::vector<ParamRow>& rows, int columns,
                            const char* delimiters, int stride, std::size_t block_size, long long byte_limit) {
  rows.clear();
  columns = std::clamp(columns, 0, param_columns);
  if (stride < 1) stride = 1;
  std::vector<char> block(std::max<std::size_t>(block_size, 1));
  KeptLine kept;
  start_line(kept, columns);
  long long count = 0;
  int to_next_kept = 0;    // lines before the next kept one; 0: the current line is kept
  bool line_open = false;  // bytes of the current line have been read
  long long bytes = 0;
  for (;;) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), file);
    if (std::ferror(file)) return read_failed(path, rows);
    if (n == 0) break;
    bytes += static_cast<long long>(n);
    if (bytes > byte_limit) {
      rows.clear();
      return table_without_end;
    }
    const char* p = block.data();
    const char* const end = p + n;
    while (p < end) {
      const char* feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = feed != nullptr ? feed + 1 : end;
      if (to_next_kept == 0) append_text(kept, p, stop, columns, delimiters);
      line_open = true;
      p = stop;
      if (feed == nullptr) break;
      if (to_next_kept == 0) {
        rows.push_back(convert_line(kept, columns, delimiters));
        start_line(kept, columns);
        to_next_kept = stride;
      }
      --to_next_kept;
      ++count;
      line_open = false;
    }
  }
  // A last line without a line feed counts; an empty segment after the last feed does not.
  if (line_open) {
    if (to_next_kept == 0) rows.push_back(convert_line(kept, columns, delimiters));
    ++count;
  }
  return count;
}

long long read_table_lines(std::FILE* file, const char* path, std::vector<ParamRow>& rows, int columns,
                           const char* delimiters, int stride) {
  rows.clear();
  columns = std::clamp(columns, 0, param_columns);
  if (stride < 1) stride = 1;
  LineBuffer line;
  long long count = 0;
  LineRead result;
  while ((result = read_line(file, line)) == LineRead::line) {
    if (count % stride == 0) rows.push_back(convert_text(line.data, columns, delimiters, convert_field_literal));
    ++count;
  }
  free_line(line);
  if (result != LineRead::end) return read_failed(path, rows);
  return count;
}

long long readTables(std::vector<ParamRow>& rows, const char* path, int columns, const char* delimiters,
                     int stride) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    std::fprintf(stderr, "readTables: error opening file %s for reading\n", path);
    rows.clear();
    return 1;
  }
  long long count = 0;
  try {
    count = read_table_stream(file, path, rows, columns, delimiters, stride);
  } catch (const std::bad_alloc&) {
    std::fclose(file);
    throw;
  }
  std::fclose(file);
  return count;
}

ParamTable load_param_table(const char* path) {
  ParamTable table;
  table.count = readTables(table.rows, path, param_columns, "\t", iteration_stride);
  // Iterations use the kept lines below count - 1: the last line is never one.
  while (!table.rows.empty() &&
         static_cast<long long>(table.rows.size() - 1) * iteration_stride >= table.count - 1) {
    table.rows.pop_back();
  }
  return table;
}

int window_days(const ParamRow& row) {
  const double rounded = std::round(row[5]);
  if (std::isnan(rounded)) return 0;
  if (rounded >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (rounded <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(rounded);
}
