// What a run fixes before its first cell: the options, the paths, the
// parameter table's iteration rows and the range of cells it writes. The
// reader, the model and the chunk tool need this and nothing of the run's files.
#pragma once

#include "common/model/logistic_function.h"
#include "common/text/options.h"
#include "common/text/paths.h"
#include "common/text/readfile.h"

// How the programs evaluate the model: from per-cell tables (the default), or
// literally, every model function called on the spot (ARBO_EVALUATION=literal),
// to compare whole runs.
enum class EvaluationMode { tabled, literal };

// ARBO_EVALUATION=literal selects the literal path; anything else the default.
EvaluationMode evaluation_mode_from_environment();

struct CellRange {
  long first = 0;   // the first cell written, from 0 in file order
  long count = -1;  // cells written from there; -1: to the end of the area
  // A chunk index (ARBO_CELL_INDEX) to start from: "" reads every earlier line.
  std::string index;
};

// Read-only during the cell loop.
struct RunSettings {
  ProgramKind program = ProgramKind::season;
  RunOptions options;
  RunPaths paths;
  ParamTable table;  // holds the iteration rows only
  OccurrenceCoefficients coefficients{};
  EvaluationMode evaluation = EvaluationMode::tabled;
  CellRange range;  // the cells this run writes: all, or a chunk's
  RunExtras extras;
};

// A run's settings from its words (argv, the program's name first): the
// program, the extras the environment asks for (set first: a run record
// reports even a refused run), its options with their checks, and the paths
// they give (their lengths are the caller's to check, after any check of its
// own). 0, or 1 after read_run_options' message.
int settings_from_words(int argc, char** argv, ProgramKind program, RunSettings& settings);

int iteration_count(const RunSettings& settings);

// The parameter row of iteration i (0 <= i < iteration_count).
const ParamRow& iteration_row(const RunSettings& settings, int i);
