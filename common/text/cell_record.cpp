// Area lines are tab-separated despite the .csv names; fields convert as "%lf".
#include "common/text/cell_record.h"

#include <cmath>

namespace {

// Builds one cell from the next line of each of the two area files. read_cell takes both lines
// before it parses either, so the record stays untouched unless both arrived. The parsers then cut
// the line buffers in place and overwrite only what converts, and cell_is_valid judges the filled
// record.
void parse_covariate_line(char* line, CellRecord& cell) {
  char* cursor = nullptr;
  double discarded = 0.0;
  int position = 0;
  // Positions 0 and 1 are converted and thrown away; 9 and later are skipped.
  for (char* field = next_field(line, "\t", &cursor); field != nullptr && position <= 8;
       field = next_field(nullptr, "\t", &cursor), ++position) {
    if (position < 2) {
      convert_field(field, discarded);
    } else if (position < 8) {
      // Position 2 fills covariates[0] and position 7 covariates[5]. next_field skips runs of
      // tabs, so an empty field takes up no position.
      convert_field(field, cell.covariates[position - 2]);
    } else {
      convert_field(field, cell.population);
    }
  }
}

void parse_temperature_line(char* line, CellRecord& cell) {
  char* cursor = nullptr;
  std::size_t month = 0;
  // Fields after the twelfth are ignored.
  for (char* field = next_field(line, "\t", &cursor); field != nullptr && month < 12;
       field = next_field(nullptr, "\t", &cursor), ++month) {
    // A line of ten temperatures leaves months 10 and 11 as they were.
    convert_field(field, cell.monthly_temps[month]);
  }
}

ReadStatus not_a_line(LineRead result, const std::string& path, Diagnostics& diag) {
  // The end of a file is an ordinary outcome and adds no message.
  if (result == LineRead::end) return ReadStatus::end;
  if (result == LineRead::error) {
    append_diagnosticf(diag, "error reading file %s\n", path.c_str());
  } else {
    append_diagnostic(diag, "error: out of memory\n");
  }
  return ReadStatus::failed;
}

}  // namespace

ReadStatus read_cell(AreaFiles& files, CellRecord& cell, Diagnostics& diag) {
  LineRead result = read_line(files.covariates, files.covariate_line);
  if (result != LineRead::line) return not_a_line(result, files.covariate_path, diag);
  result = read_line(files.temperatures, files.temperature_line);
  if (result != LineRead::line) return not_a_line(result, files.temperature_path, diag);
  parse_covariate_line(files.covariate_line.data, cell);
  parse_temperature_line(files.temperature_line.data, cell);
  return ReadStatus::cell;
}

bool cell_is_valid(const CellRecord& cell, ProgramKind program) {
  const auto& c = cell.covariates;
  // Covariates 2 and 5 are not tested, so a NaN in either leaves the cell valid.
  if (std::isnan(c[0]) || std::isnan(c[1]) || std::isnan(c[3]) || std::isnan(c[4])) return false;
  if (std::isnan(cell.population)) return false;
  if (program == ProgramKind::season && std::isinf(cell.population)) return false;
  // Only January is tested, and only for infinity: isinf is false for a NaN.
  return !std::isinf(cell.monthly_temps[0]);
}
