// One grid cell of an area: its covariate line and its temperature line.
#pragma once

#include <array>
#include <cstdio>
#include <string>

#include "common/text/diagnostics.h"
#include "common/text/fields.h"
#include "common/text/options.h"

// One record serves the whole run and is never cleared: a value that a line
// does not supply keeps the previous cell's value.
struct CellRecord {
  std::array<double, 6> covariates{};      // fields 2 to 7 of the covariate line
  double population = 0.0;                 // field 8
  std::array<double, 12> monthly_temps{};  // degrees Celsius, January first
};

// The two open area files, read in lockstep, with one line buffer each; the
// paths name them in read error messages.
struct AreaFiles {
  std::FILE* covariates = nullptr;
  std::FILE* temperatures = nullptr;
  std::string covariate_path;
  std::string temperature_path;
  LineBuffer covariate_line;
  LineBuffer temperature_line;
};

enum class ReadStatus {
  cell,    // one cell read and parsed
  end,     // the end of either file (a covariate line without a partner is dropped)
  failed,  // a read failed; its message is in the diagnostics
};

// Reads and parses the next pair of lines. A failed read appends "error
// reading file %s\n" with the file's path, a line too long to hold "error: out
// of memory\n", to `diag` (the writer prints it in cell order); both give failed.
ReadStatus read_cell(AreaFiles& files, CellRecord& cell, Diagnostics& diag);

// False for a missing-data cell. Only the season program rejects an
// infinite population.
bool cell_is_valid(const CellRecord& cell, ProgramKind program);
