// The parameter table readers on arbitrary file content: the block reader and
// the whole-line reader against a line-by-line model, in which every kept
// line becomes a row whose leading fields convert as "%lf" and the rest of the
// row stays zero; then the loaded table and its iteration rows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text/readfile.h"
#include "fuzz/harness.h"

namespace {

// The input starts with two bytes that choose how to read the rest:
//   byte 0, bits 0-1   stride 1, 2, 3 or 200
//           bits 2-5   columns 0 to 15 (the readers clamp them to 0..8)
//           bit 6      delimiters "\t" or "\t,"
//           bit 7      blocks of 1 to 256 bytes (byte 1), so that block
//                      boundaries fall inside the lines; else one block
//                      holds the whole input, as the full size does
struct Choice {
  int stride = 1;
  int columns = param_columns;
  const char* delimiters = "\t";
  std::size_t block_size = 0;
};

Choice read_choice(const uint8_t* data, std::size_t size, std::string& content) {
  Choice c;
  if (size < 2) {
    content.assign(reinterpret_cast<const char*>(data), size);
    c.block_size = content.size() + 1;
    return c;
  }
  const int strides[] = {1, 2, 3, iteration_stride};
  c.stride = strides[data[0] & 3];
  c.columns = (data[0] >> 2) & 15;
  c.delimiters = (data[0] & 64) != 0 ? "\t," : "\t";
  content.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  // A megabyte block per run would cost most of the run's time.
  c.block_size = (data[0] & 128) != 0 ? std::size_t{data[1]} + 1 : content.size() + 1;
  return c;
}

// The rows the readers must produce: lines 0, stride, 2 * stride, ...
std::vector<ParamRow> expected_rows(const std::vector<std::string>& lines, const Choice& c) {
  const std::size_t columns = static_cast<std::size_t>(std::clamp(c.columns, 0, param_columns));
  std::vector<ParamRow> rows;
  for (std::size_t r = 0; r < lines.size(); r += static_cast<std::size_t>(c.stride)) {
    ParamRow row{};
    const std::vector<std::string> fields = split_fields(c_text(lines[r]), c.delimiters);
    for (std::size_t f = 0; f < fields.size() && f < columns; ++f) literal_convert(fields[f], row[f]);
    rows.push_back(row);
  }
  return rows;
}

bool same_rows(const std::vector<ParamRow>& a, const std::vector<ParamRow>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t r = 0; r < a.size(); ++r) {
    for (std::size_t f = 0; f < a[r].size(); ++f) {
      if (!same_bits(a[r][f], b[r][f])) return false;
    }
  }
  return true;
}

long long block_reader(std::FILE* file, std::vector<ParamRow>& rows, const Choice& c) {
  return read_table_stream(file, "table", rows, c.columns, c.delimiters, c.stride, c.block_size);
}

long long line_reader(std::FILE* file, std::vector<ParamRow>& rows, const Choice& c) {
  return read_table_lines(file, "table", rows, c.columns, c.delimiters, c.stride);
}

using Reader = long long (*)(std::FILE*, std::vector<ParamRow>&, const Choice&);

void check_reader(Reader reader, const std::string& file, const Choice& c, long long lines,
                  const std::vector<ParamRow>& expected, const char* what) {
  std::FILE* stream = memory_stream(file);
  // An earlier content of rows is dropped.
  std::vector<ParamRow> rows(2, ParamRow{1, 2, 3});
  const long long count = reader(stream, rows, c);
  std::fclose(stream);
  fuzz_check(count == lines, what);
  fuzz_check(same_rows(rows, expected), what);
  // Any value of field 5 must give a window length without undefined conversion.
  for (const ParamRow& row : rows) (void)window_days(row);
}

// The loaded table keeps lines 0, 200, ... below count - 1, nothing else.
void check_loaded_table(const std::string& file, const std::vector<std::string>& lines) {
  static const ScratchFile scratch = open_scratch_file();
  rewrite_scratch_file(scratch, file);
  const ParamTable table = load_param_table(scratch.path.c_str());
  const long long count = static_cast<long long>(lines.size());
  fuzz_check(table.count == count, "the loaded table counts other lines");
  Choice every_iteration;
  every_iteration.stride = iteration_stride;
  std::vector<ParamRow> expected = expected_rows(lines, every_iteration);
  while (!expected.empty() && static_cast<long long>(expected.size() - 1) * iteration_stride >= count - 1) {
    expected.pop_back();
  }
  fuzz_check(same_rows(table.rows, expected), "iteration rows other than every 200th line below count - 1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string content;
  const Choice c = read_choice(data, size, content);
  const std::vector<std::string> lines = split_lines(content);
  const std::vector<ParamRow> expected = expected_rows(lines, c);
  const long long count = static_cast<long long>(lines.size());
  check_reader(block_reader, content, c, count, expected, "block reader differs from the line model");
  check_reader(line_reader, content, c, count, expected, "whole-line reader differs from the line model");
  // The loaded table reads through a file in megabyte blocks: slow, so only
  // for the inputs that chose the iteration stride.
  if (c.stride == iteration_stride) check_loaded_table(content, lines);
  return 0;
}
