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

  // A one-row start makes the reader grow the table on longer inputs.
  std::vector<ParamRow> rows(1, ParamRow{});
  const int count = readTables(rows, file.path.c_str(), param_columns, "\t");
  const std::vector<ParamRow> expected = expected_rows(bytes);

  fuzz_check(count == static_cast<int>(expected.size()), "row count differs from the line count");
  fuzz_check(rows.size() >= expected.size(), "table smaller than its row count");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const ParamRow want = r < expected.size() ? expected[r] : ParamRow{};
    for (std::size_t c = 0; c < want.size(); ++c) fuzz_check(same_bits(rows[r][c], want[c]), "field value differs");
    // Any value of field 5 must give a window length without undefined conversion.
    (void)window_days(rows[r]);
  }

  for (int r : iteration_rows(count)) {
    fuzz_check(r % iteration_stride == 0 && r < count - 1, "iteration row out of its range");
  }
  return 0;
}
