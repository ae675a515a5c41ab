// The month-start evaluations of a cell's iterations side by side, for both
// programs: four months at a time where the processor has AVX2, two
// otherwise (common/model/month_lanes), each iteration's between the exp
// calls of the next, so that the evaluations no longer wait for one another.
// An iteration whose values would print a line is left to the one-at-a-time
// evaluation, which prints them in their order.
#pragma once

#include <array>
#include <vector>

#include "common/model/evaluation.h"
#include "common/model/month_lanes.h"
#include "common/model/temperature.h"
#include "common/model/window_sums.h"

// One series: its twelve monthly means and its samples [iteration][month]
// (an iteration writes its twelve months at once).
struct MonthlySeries {
  MonthValues mean{};
  std::vector<MonthValues> samples;
};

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
  std::vector<MonthValues> means;        // window means by plan slot
  std::vector<double> iteration_scale;  // density scale by iteration (albopictus)
  // The aegypti scale's denominators by month: its quotients are taken in the
  // batch, one beside each exp call.
  double occurrence_prob = 0;
  std::array<long double, months_in_year> denominator{};
  // The two-lane kernel even where the four-lane one could run (for tests:
  // both give the same bits).
  bool pairs_only = false;
};

// From day tables filled on (at least) the month-start days and the window
// sums of those days, in either layout, filled for plan.windows.
void prepare_month_tables(const CellInputs& cell, const DayTables& tables, const WindowSums& sums,
                          const IterationPlan& plan, MonthTables& out);

// Whether evaluate_months_from adds each iteration to the series' means
// (calverin) or only writes its samples (brinmoor, which adds its own).
enum class MonthMeans { added, left };

// Evaluates iterations first, first + 1, ... of a cell whose tables are
// batched and writes their samples (with MonthMeans::left only R0's); with
// MonthMeans::added, also adds each to the means as the one-at-a-time
// evaluation would (its quotients by the
// iteration count, in iteration order). Stops at the first iteration it
// cannot take as it is: one of whose tests (ps, density, R0) would print, or
// with a value of -0.0. Returns that iteration's index, with nothing of it
// added, or the iteration count. The series hold a sample row for every
// iteration.
int evaluate_months_from(const CellInputs& cell, const MonthTables& tables, const IterationPlan& plan,
                         const std::vector<DiseaseParams>& draws, int first, MonthlySeries& density,
                         MonthlySeries& R0, MonthMeans means = MonthMeans::added);

// Every iteration through evaluate_months_from (MonthMeans::left), up to each
// one it cannot take, which is left to the caller's one-at-a-time evaluation
// (as are all after the 8th such): taken[i] is 1 where iteration i's R0
// samples are written. Sized to the draws; all 0 when the tables are not
// batched.
void evaluate_months_taken(const CellInputs& cell, const MonthTables& tables, const IterationPlan& plan,
                           const std::vector<DiseaseParams>& draws, MonthlySeries& R0, std::vector<char>& taken);

// mean[m] += row[m] / count for every month: one iteration's addition to the
// monthly means, in one compiled form for every caller (which of two NaNs
// an addition keeps is the compiler's choice of operand order).
void add_month_row(MonthValues& mean, const MonthValues& row, int count);

// add_month_row of every sample row in row order, count the number of rows,
// bit for bit: in lanes when no sample is NaN (an addition with at most one
// NaN operand keeps that NaN whatever the order), else row by row.
void add_sample_means(const std::vector<MonthValues>& samples, MonthValues& mean);
