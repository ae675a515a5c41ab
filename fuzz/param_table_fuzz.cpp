// The parameter table reader on arbitrary file content: every line becomes a
// row whose leading fields convert as "%lf", the rest of the row stays zero.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/readfile.h"
#include "fuzz/harness.h"

namespace {

// The rows the reader must produce, built line by line from the bytes.
std::vector<ParamRow> expected_rows(const std::string& bytes) {
  std::vector<ParamRow> rows;
  for (const std::string& line : split_lines(bytes)) {
    ParamRow row{};
    const std::vector<std::string> fields = split_fields(c_text(line), "\t");
    for (std::size_t c = 0; c < fields.size() && c < row.size(); ++c) literal_convert(fields[c], row[c]);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const ScratchFile file = open_scratch_file();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  rewrite_scratch_file(file, bytes);

  // Stride 1 keeps every line; an earlier content of rows is dropped.
  std::vector<ParamRow> rows(1, ParamRow{});
  const long long count = readTables(rows, file.path.c_str(), param_columns, "\t", 1);
  const std::vector<ParamRow> expected = expected_rows(bytes);

  fuzz_check(count == static_cast<long long>(expected.size()), "row count differs from the line count");
  fuzz_check(rows.size() == expected.size(), "not one row per line");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < expected[r].size(); ++c) {
      fuzz_check(same_bits(rows[r][c], expected[r][c]), "field value differs");
    }
    // Any value of field 5 must give a window length without undefined conversion.
    (void)window_days(rows[r]);
  }

  // The loaded table keeps lines 0, 200, ... below count - 1, nothing else.
  const ParamTable table = load_param_table(file.path.c_str());
  fuzz_check(table.count == count, "the loaded table counts other lines");
  std::size_t kept = 0;
  for (long long r = 0; r < count - 1; r += iteration_stride) ++kept;
  fuzz_check(table.rows.size() == kept, "iteration rows other than every 200th below count - 1");
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    for (std::size_t c = 0; c < table.rows[i].size(); ++c) {
      fuzz_check(same_bits(table.rows[i][c], expected[i * iteration_stride][c]), "iteration row differs");
    }
  }
  return 0;
}
