// One cell of the season program as a unit of work: from its task to its
// three lines and its diagnostics.
#pragma once

#include <array>
#include <vector>

#include "common/model/evaluation.h"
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
// evaluates exactly only the days the screen leaves (DailyR0 holds those).
// `muV` is the carried rate, in and out. Returns 1 after the message of a stop.
int season_iteration(SeasonCell& cell, const IterationInputs& it, const DiseaseParams& drawn, double& muV,
                     DailyR0& r0, std::array<double, 12>& month_R0, double& length, Diagnostics& diag);

// Buffers a simulation reuses from cell to cell.
struct SeasonScratch {
  DailyTemps temps{};
  DayTables tables;
  DailyR0 r0{};
  std::vector<double> season_lengths;
  // The run's iterations and window lengths, once known: the same for every cell.
  std::vector<IterationInputs> iterations;
  WindowLengths lengths;
  bool lengths_known = false;
  WindowSums sums;
  ScreenDays screen;
};

void simulate_season_cell(const CellContext& context, const CellTask& task, SeasonScratch& scratch,
                          CellResult& result);
