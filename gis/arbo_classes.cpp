// arbo-classes: the class brinmoor gives each cell of an area (missing data, 10 or fewer
// people, unsuitable, suitable), read and decided by the programs' own code, for the
// exporter's cell_classes.tif.
//
//   arbo-classes SPECIES COVARIATES TEMPERATURES OUTFILE
//                 writes one byte per cell, in line order, until either file ends:
//                 1 missing data, 2 10 or fewer people, 3 unsuitable, 4 suitable
//                 (the values of cell_classes.tif; 0, no climate data, is the exporter's)
//
// Status 0 when every cell is written, 1 (with one line on stderr) otherwise.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/run/cell_reader.h"
#include "common/text/fields.h"

namespace {

unsigned char class_byte(CellClass kind) {
  switch (kind) {
    case CellClass::missing_data: return 1;
    case CellClass::low_population: return 2;
    case CellClass::unsuitable: return 3;
    case CellClass::suitable: return 4;
  }
  return 1;
}

int classify_area(AreaFiles& files, const RunSettings& settings, std::FILE* out) {
  // The record carries a field a line does not supply on to the next line, as in a run.
  CellRecord record;
  Diagnostics diag;
  std::vector<unsigned char> bytes;
  bytes.reserve(1 << 16);
  for (;;) {
    diag.text.clear();
    const ReadStatus read = read_cell(files, record, diag);
    if (read == ReadStatus::failed) {
      std::fputs(diag.text.c_str(), stderr);
      return 1;
    }
    if (read == ReadStatus::end) break;
    diag.text.clear();  // the mask's messages are the run's to print
    bytes.push_back(class_byte(classify_cell(settings, record, diag)));
    if (bytes.size() == bytes.capacity()) {
      if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) return 2;
      bytes.clear();
    }
  }
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) return 2;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "albopictus") != 0 && std::strcmp(argv[1], "aegypti") != 0)) {
    std::fputs("usage: arbo-classes albopictus|aegypti COVARIATES TEMPERATURES OUTFILE\n", stderr);
    return 1;
  }
  RunSettings settings;
  settings.program = ProgramKind::season;
  settings.options.species = std::strcmp(argv[1], "aegypti") == 0 ? SpeciesKind::aegypti : SpeciesKind::albopictus;
  AreaFiles files;
  files.covariate_path = argv[2];
  files.temperature_path = argv[3];
  files.covariates = std::fopen(argv[2], "r");
  if (files.covariates == nullptr) {
    std::fprintf(stderr, "arbo-classes: cannot open %s\n", argv[2]);
    return 1;
  }
  files.temperatures = std::fopen(argv[3], "r");
  if (files.temperatures == nullptr) {
    std::fprintf(stderr, "arbo-classes: cannot open %s\n", argv[3]);
    std::fclose(files.covariates);
    return 1;
  }
  std::FILE* out = std::fopen(argv[4], "wb");
  int status = out == nullptr ? 2 : classify_area(files, settings, out);
  if (out != nullptr && std::fclose(out) != 0) status = 2;
  if (status == 2) std::fprintf(stderr, "arbo-classes: cannot write %s\n", argv[4]);
  free_line(files.covariate_line);
  free_line(files.temperature_line);
  std::fclose(files.covariates);
  std::fclose(files.temperatures);
  return status == 0 ? 0 : 1;
}
