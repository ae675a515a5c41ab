// One cell of the season program as a unit of work: from its task to its
// three lines and its diagnostics.
#pragma once

#include <array>
#include <vector>

#include "common/cell_reader.h"
#include "common/cell_result.h"
#include "common/evaluation.h"
#include "season/season_stats.h"

// What one iteration of a suitable cell reads: the cell's inputs and its day
// tables (window rows fill on first use).
struct SeasonCell {
  CellInputs inputs;
  DayTables* tables;
  EvaluationMode evaluation;
};

// One iteration: R0 of all 365 days into `r0` and of the 12 month-start days
// into `month_R0`, from the iteration's row and draws. `muV` is the carried
// rate, in and out.
void season_iteration(SeasonCell& cell, const IterationInputs& it, const DiseaseParams& drawn, double& muV,
                      DailyR0& r0, std::array<double, 12>& month_R0, Diagnostics& diag);

// Buffers a simulation reuses from cell to cell.
struct SeasonScratch {
  DailyTemps temps{};
  DayTables tables;
  DailyR0 r0{};
  std::vector<double> season_lengths;
};

void simulate_season_cell(const CellContext& context, const CellTask& task, SeasonScratch& scratch,
                          CellResult& result);
