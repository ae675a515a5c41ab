// The start-up and the end of a run, the same in both programs: options,
// paths, parameter table, area files and output files.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "common/cell_record.h"
#include "common/logistic_function.h"
#include "common/options.h"
#include "common/output_files.h"
#include "common/paths.h"
#include "common/readfile.h"

struct RunSetup {
  RunOptions options;
  RunPaths paths;
  ParamTable table;  // holds the iteration rows only
  OccurrenceCoefficients coefficients{};
  AreaFiles area;
  std::vector<OutputFile> outputs;  // in opening order
};

// Everything before the cell loop, in the fixed order of the start-up.
// Returns 0, or 1 after its message: the caller ends with status 1.
int start_run(int argc, char** argv, ProgramKind program, RunSetup& run);

// Closes every file and releases the buffers. Returns 1 when an output could
// not be written completely ("error writing file %s\n"), else 0.
int finish_run(RunSetup& run);

int iteration_count(const RunSetup& run);

// The parameter row of iteration i (0 <= i < iteration_count).
const ParamRow& iteration_row(const RunSetup& run, int i);

// Twelve values, "%.2lf" each, tab-separated, ending the line.
void write_monthly_line(std::FILE* file, const std::array<double, 12>& values);
