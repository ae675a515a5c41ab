// The cell reader on two arbitrary area files read in lockstep: each pair of
// lines updates the one record field by field, a value not supplied keeps the
// previous cell's value, and the shorter file ends the input. Every record
// read is then classified, and its carried muV derived, as the reader of a run
// does it for each program and species.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/run/cell_reader.h"
#include "common/text/cell_record.h"
#include "fuzz/harness.h"

namespace {

// The input holds the covariate file, a 0xFF byte, then the temperature file
// (a missing separator leaves the temperature file empty). 0xFF plays no part
// in line or field splitting, so nothing is lost by reserving it.
constexpr char file_separator = '\xff';

void apply_covariate_line(const std::string& line, CellRecord& cell) {
  const std::vector<std::string> fields = split_fields(c_text(line), "\t");
  double discarded = 0.0;
  for (std::size_t p = 0; p < fields.size() && p <= 8; ++p) {
    double& target = p < 2 ? discarded : p < 8 ? cell.covariates[p - 2] : cell.population;
    literal_convert(fields[p], target);
  }
}

void apply_temperature_line(const std::string& line, CellRecord& cell) {
  const std::vector<std::string> fields = split_fields(c_text(line), "\t");
  for (std::size_t m = 0; m < fields.size() && m < 12; ++m) literal_convert(fields[m], cell.monthly_temps[m]);
}

bool same_record(const CellRecord& a, const CellRecord& b) {
  for (std::size_t i = 0; i < a.covariates.size(); ++i) {
    if (!same_bits(a.covariates[i], b.covariates[i])) return false;
  }
  for (std::size_t m = 0; m < a.monthly_temps.size(); ++m) {
    if (!same_bits(a.monthly_temps[m], b.monthly_temps[m])) return false;
  }
  return same_bits(a.population, b.population);
}

// One program and species with the muV it carries from cell to cell.
struct Classifier {
  RunSettings settings;
  double muV = -999;
};

std::vector<Classifier> every_classifier() {
  std::vector<Classifier> all;
  for (ProgramKind program : {ProgramKind::season, ProgramKind::density}) {
    for (SpeciesKind species : {SpeciesKind::aegypti, SpeciesKind::albopictus}) {
      Classifier c;
      c.settings.program = program;
      c.settings.options.species = species;
      c.settings.table.rows = {ParamRow{0, 0, 0, 0, 306.7, 14.1, 0.39, 16.8}};
      all.push_back(c);
    }
  }
  return all;
}

void classify(const CellRecord& cell, Classifier& c) {
  Diagnostics diag;
  const CellClass kind = classify_cell(c.settings, cell, diag);
  const bool valid = cell_is_valid(cell, c.settings.program);
  fuzz_check((kind == CellClass::missing_data) == !valid, "missing data other than an invalid cell");
  const bool low = valid && c.settings.program == ProgramKind::season && cell.population <= 10;
  fuzz_check((kind == CellClass::low_population) == low, "low population other than 10 people or fewer");
  if (kind == CellClass::suitable) c.muV = muV_after_cell(c.settings, cell, c.muV);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = bytes.find(file_separator);
  const std::string covariate_bytes = bytes.substr(0, cut);
  const std::string temperature_bytes = cut == std::string::npos ? std::string() : bytes.substr(cut + 1);

  AreaFiles files;
  files.covariates = memory_stream(covariate_bytes);
  files.temperatures = memory_stream(temperature_bytes);
  const std::vector<std::string> covariate_lines = split_lines(covariate_bytes);
  const std::vector<std::string> temperature_lines = split_lines(temperature_bytes);
  const std::size_t cells = std::min(covariate_lines.size(), temperature_lines.size());

  std::vector<Classifier> classifiers = every_classifier();
  CellRecord cell;
  CellRecord expected;
  std::size_t read = 0;
  ReadStatus status;
  Diagnostics diag;
  while ((status = read_cell(files, cell, diag)) == ReadStatus::cell) {
    fuzz_check(read < cells, "more cells than line pairs");
    apply_covariate_line(covariate_lines[read], expected);
    apply_temperature_line(temperature_lines[read], expected);
    fuzz_check(same_record(cell, expected), "cell record differs");
    for (Classifier& c : classifiers) classify(cell, c);
    ++read;
  }
  fuzz_check(status == ReadStatus::end, "a memory stream failed to read");
  fuzz_check(diag.text.empty(), "a clean read left a diagnostic");
  fuzz_check(read == cells, "fewer cells than line pairs");

  std::fclose(files.covariates);
  std::fclose(files.temperatures);
  free_line(files.covariate_line);
  free_line(files.temperature_line);
  return 0;
}
