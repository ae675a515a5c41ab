// One cell of the season program as a unit of work: from its task to its
// three lines and its diagnostics.
#pragma once

#include <array>
#include <vector>

#include "common/model/evaluation.h"
#include "common/model/month_batch.h"
#include "common/model/window_sums.h"
#include "common/run/cell_reader.h"
#include "common/run/cell_result.h"
#include "season/season_screen.h"
#include "season/season_stats.h"

// What one iteration of a suitable cell reads: the cell's inputs, and for the
// tabled evaluation its day tables, window sums and screen.
struct SeasonCell {
  CellInputs inputs;
  DayTables* tables;
  EvaluationMode evaluation;
  const WindowLengths* lengths = nullptr;
  const WindowSums* sums = nullptr;
  const ScreenDays* screen = nullptr;
};

// One iteration: R0 of the 12 month-start days into `month_R0` and the
// iteration's season length into `length`, from its row and draws. The
// literal evaluation computes every day; the tabled one screens them and
// evaluates exactly only the days the screen leaves (DailyR0 holds those),
// taking the month starts from `lanes_R0` where they were evaluated in lanes
// (nullptr: with the other exact days). `muV` is the carried rate, in and
// out. Returns 1 after the message of a stop.
int season_iteration(SeasonCell& cell, const IterationInputs& it, const DiseaseParams& drawn,
                     const double* lanes_R0, double& muV, DailyR0& r0, MonthValues& month_R0, double& length,
                     Diagnostics& diag);

// Buffers a simulation reuses from cell to cell.
struct SeasonScratch {
  DailyTemps temps{};
  DayTables tables;
  DailyR0 r0{};
  // The per-iteration results of a cell: its season lengths, and its month
  // starts' R0 (R0.samples[i]; its means are the monthly line).
  std::vector<double> season_lengths;
  MonthlySeries R0;
  // The run's iterations and window lengths, once known: the same for every cell.
  IterationPlan plan;
  bool plan_known = false;
  WindowSums sums;
  ScreenDays screen;
  // The month starts of every iteration in lanes, before the iterations;
  // taken[i] when iteration i's are (none of its values would print).
  MonthTables months;
  std::vector<char> taken;
};

// The run's iterations, planned once per scratch: the same for every cell.
const IterationPlan& iteration_plan(const RunSettings& settings, SeasonScratch& scratch);

// A suitable cell's tables for the tabled evaluation (the scratch's plan
// known): its day tables, window sums and screen, and every iteration's
// month starts in lanes (scratch.taken, scratch.R0.samples); points `cell`
// at them.
void prepare_tabled_cell(const CellContext& context, SeasonCell& cell, SeasonScratch& scratch);

void simulate_season_cell(const CellContext& context, const CellTask& task, SeasonScratch& scratch,
                          CellResult& result);
