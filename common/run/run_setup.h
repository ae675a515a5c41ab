// The start-up and the end of a run, the same in both programs: the run's
// settings (options, paths, parameter table), the area reader and the outputs.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "common/model/evaluation.h"
#include "common/model/logistic_function.h"
#include "common/model/month_batch.h"
#include "common/run/output_files.h"
#include "common/run/progress.h"
#include "common/run/region_totals.h"
#include "common/run/run_record.h"
#include "common/run/run_settings.h"
#include "common/run/write_out.h"
#include "common/text/cell_record.h"
#include "common/text/options.h"
#include "common/text/paths.h"
#include "common/text/readfile.h"

// Indexed by season_output or density_output (paths.h).
struct OutputFiles {
  std::vector<OutputFile> files;
  Progress progress;  // the terminal's progress line, kept by the writer
  // Kept by the writer in cell order, for the extras.
  CellTally tally;
  bool with_regions = false;
  RegionTotals regions;
  WriteOut* write_out = nullptr;  // with the run record: the writer counts its bytes there
};

struct RunSetup {
  RunSettings settings;
  AreaFiles reader;
  OutputFiles outputs;
  bool options_known = false;  // the options passed their checks
  // The table and the two area files for the run record; a chunk run takes
  // the area files' from its chunk index, the rest are read at the end.
  std::array<InputStamp, 3> stamps;
};

// Everything before the cell loop, in the fixed order of the start-up.
// Returns 0, or the status the caller ends with after its message: 1, or
// 128 + the signal that came while the area files or the outputs were opened.
int start_run(int argc, char** argv, ProgramKind program, RunSetup& run);

// Closes every file and releases the buffers. Returns 1 when an output could
// not be written completely ("error writing file %s\n"), else 0.
int finish_run(RunSetup& run);

// A whole run: start_run, then `cells` (the program's cell loop), then
// finish_run; running out of memory anywhere ends it with "error: out of
// memory" after the lines already written. Returns the exit status.
int run_program(int argc, char** argv, ProgramKind program, int (*cells)(RunSetup&));

inline int iteration_count(const RunSetup& run) { return iteration_count(run.settings); }

inline const ParamRow& iteration_row(const RunSetup& run, int i) { return iteration_row(run.settings, i); }

// Appends twelve values, "%.2lf" each, tab-separated, ending the line.
void append_monthly_line(std::string& line, const std::array<double, 12>& values);

// Appends one value in the given printf format ("%.1lf\n", "%lf\n").
void append_value_line(std::string& line, const char* format, double value);

// Appends what "%.<decimals>lf" (0 to 9 decimals) and then `end` write, by
// format_fixed for the ordinary values, by printf for the others.
void append_fixed(std::string& line, double value, int decimals, char end);

// The run's iterations (rows, window lengths, logistic parameters) as both
// programs plan them once and use for every cell.
IterationPlan plan_run_iterations(const RunSettings& settings);
