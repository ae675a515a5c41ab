// calverin's month-start evaluations of a cell side by side: two months at a
// time (common/month_pairs), each iteration's between the exp calls of the
// next, so that the evaluations no longer wait for one another. An iteration
// whose values would print a line is left to the one-at-a-time evaluation,
// which prints them in their order.
#pragma once

#include <array>
#include <vector>

#include "common/model/evaluation.h"
#include "common/model/month_pairs.h"
#include "common/model/temperature.h"
#include "common/model/window_sums.h"
#include "density/peak_stats.h"

// The run's iterations as every cell reads them: inputs, and the row of the
// cell's window means each iteration takes.
struct IterationPlan {
  std::vector<IterationInputs> inputs;
  std::vector<int> slot;     // index into lengths, or -1 for a window of 0 days or fewer
  std::vector<int> lengths;  // the distinct window lengths (1 to 365) in use
  WindowLengths windows;     // the same as the window sums take them
};

IterationPlan plan_iterations(std::vector<IterationInputs> inputs);

// What a cell fixes for the month-start evaluations of all its iterations.
struct MonthTables {
  // False when the cell's month factors are not silent: the cell is then
  // evaluated one evaluation at a time throughout.
  bool batched = false;
  bool with_R0 = false;  // population above 10
  MonthFactors factors;
  std::vector<MonthValues> means;  // window means by plan slot
  std::vector<double> iteration_scale;   // density scale by iteration (albopictus)
  std::vector<MonthValues> month_scale;  // or by iteration and month (aegypti)
};

// From day tables filled on the month-start days and the window sums of
// those days (a month-start table filled for plan.windows).
void prepare_month_tables(const CellInputs& cell, const DayTables& tables, const WindowSums& sums,
                          const IterationPlan& plan, MonthTables& out);

// Evaluates iterations first, first + 1, ... of a cell whose tables are
// batched and adds each to the series as the one-at-a-time evaluation would
// (its samples, then its quotients by the iteration count to the means), up to
// the first iteration it cannot take as it is: one of whose tests (ps,
// density, R0) would print, or with a value of -0.0. Returns that iteration's
// index, with nothing of it added, or the iteration count. The series hold a
// sample row for every iteration.
int evaluate_months_from(const CellInputs& cell, const MonthTables& tables, const IterationPlan& plan,
                         const std::vector<DiseaseParams>& draws, int first, MonthlySeries& density,
                         MonthlySeries& R0);
