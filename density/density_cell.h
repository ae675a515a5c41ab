// One cell of the density program as a unit of work: from its task to its
// four lines and its diagnostics; the deviations wait for the carried peak
// months, which the writer resolves in cell order.
#pragma once

#include "common/model/evaluation.h"
#include "common/run/carried_state.h"
#include "common/run/cell_reader.h"
#include "common/run/cell_result.h"
#include "common/model/month_batch.h"
#include "density/peak_stats.h"

// Buffers a simulation reuses from cell to cell.
struct DensityScratch {
  DailyTemps temps{};
  DayTables tables;                       // filled on the month-start days only
  WindowSums window_sums{WindowDays::month_starts};
  IterationPlan plan;  // the run's, once known
  bool plan_known = false;
  MonthTables months;
  MonthlySeries density;
  MonthlySeries R0;
};

void simulate_density_cell(const CellContext& context, const CellTask& task, DensityScratch& scratch,
                           CellResult& result);

// In cell order: the deviations of a simulated cell from the carried peak
// months (which it advances), or its stop.
void resolve_density_cell(CellResult& result, CarriedState& carried);
