// The season cell: fixed lines for the three classes that are not simulated,
// 365 evaluations a day per iteration for a suitable one.
#include "season/season_cell.h"

#include <cstdlib>
#include <limits>

#include "common/model/reference_evaluation.h"
#include "common/run/run_setup.h"
#include "season/season_extras.h"

namespace {

void set_lines(CellResult& result, double season, double sd, const std::array<double, 12>& monthly_R0) {
  append_value_line(result.lines[season_output::length], "%.1lf\n", season);
  append_value_line(result.lines[season_output::length_sd], "%.1lf\n", sd);
  append_monthly_line(result.lines[season_output::R0], monthly_R0);
}

void set_fixed_lines(const RunPaths& paths, CellResult& result, double value) {
  std::array<double, 12> monthly;
  monthly.fill(value);
  set_lines(result, value, value, monthly);
  if (paths.distributions >= 0) append_fixed_season_distribution(result.lines[paths.distributions], value);
}

}  // namespace

// The run's iterations and window lengths: taken once per scratch. (A
// length missing from them would only make its iterations exact.)
const IterationPlan& iteration_plan(const RunSettings& s, SeasonScratch& w) {
  if (!w.plan_known) {
    w.plan = plan_run_iterations(s);
    w.plan_known = true;
  }
  return w.plan;
}

void prepare_tabled_cell(const CellContext& context, SeasonCell& cell, SeasonScratch& w) {
  prepare_day_tables(cell.inputs, w.tables);
  fill_window_sums(w.temps, w.plan.windows, w.sums);
  fold_cell_days(cell.inputs, w.tables, w.sums, w.plan.windows, w.screen);
  prepare_month_tables(cell.inputs, w.tables, w.sums, w.plan, w.months);
  evaluate_months_taken(cell.inputs, w.months, w.plan, context.draws.per_iteration, w.R0, w.taken);
  cell.lengths = &w.plan.windows;
  cell.sums = &w.sums;
  cell.screen = &w.screen;
}

namespace {

// Fills the monthly means and the season summary of a suitable cell and the
// muV it hands on, or returns 1 after the message of a stop.
int simulate_suitable(const CellContext& context, const CellTask& task, SeasonScratch& w,
                      std::array<double, 12>& monthly_mean_R0, std::array<int, 12>& R0_above, SeasonSummary& season,
                      double& muV, Diagnostics& diag) {
  const RunSettings& s = *context.settings;
  SeasonCell cell{prepare_cell(s.options, s.coefficients, task.record, w.temps, diag), &w.tables, s.evaluation};
  diag.text += context.draws.setup_text;
  if (context.draws.failed) return 1;
  const int n = iteration_count(s);
  const IterationPlan& plan = iteration_plan(s, w);
  w.R0.samples.resize(static_cast<std::size_t>(n));
  const bool tabled = s.evaluation == EvaluationMode::tabled;
  if (tabled) prepare_tabled_cell(context, cell, w);
  w.season_lengths.assign(static_cast<std::size_t>(n), 0.0);
  monthly_mean_R0.fill(0);
  muV = task.muV;
  const bool distributions = s.paths.distributions >= 0;
  for (int i = 0; i < n; ++i) {
    MonthValues& month_R0 = w.R0.samples[i];
    const double* lanes_R0 = tabled && w.taken[i] ? month_R0.data() : nullptr;
    if (season_iteration(cell, plan.inputs[i], context.draws.per_iteration[i], lanes_R0, muV, w.r0, month_R0,
                         w.season_lengths[i], diag) != 0) {
      return 1;
    }
    if (!tabled) add_month_row(monthly_mean_R0, month_R0, n);
    if (distributions) count_R0_above(month_R0, R0_above);
  }
  // The same quotients added in the same order, in lanes.
  if (tabled) add_sample_means(w.R0.samples, monthly_mean_R0);
  return season_statistics(w.season_lengths, season, diag);
}

}  // namespace

int season_iteration(SeasonCell& cell, const IterationInputs& it, const DiseaseParams& drawn,
                     const double* lanes_R0, double& muV, DailyR0& r0, MonthValues& month_R0, double& length,
                     Diagnostics& diag) {
  const CellInputs& c = cell.inputs;
  if (cell.evaluation == EvaluationMode::literal) {
    DiseaseParams params = drawn;
    int next_month = 0;  // the next month whose first day is still to be sampled
    for (int t = 0; t < days_in_year; ++t) {
      r0[t] = reference_R0(c, t, reference_density(c, it, t, diag), params, muV, diag);
      if (next_month < 12 && t == MonthStart[next_month]) month_R0[next_month++] = r0[t];
    }
    return season_length(r0, length, diag);
  }
  // The screen decides most days against 1; the month starts are always exact.
  ScreenedDays days;
  screened_iteration(c, *cell.tables, it, window_sum_row(*cell.sums, *cell.lengths, it.window_days), *cell.screen,
                     drawn, lanes_R0, muV, r0, days, diag);
  if (lanes_R0 == nullptr) {
#pragma GCC unroll 12
    for (int m = 0; m < 12; ++m) month_R0[m] = r0[MonthStart[m]];
  }
  return screened_season_length(days, r0, length, diag);
}

void simulate_season_cell(const CellContext& context, const CellTask& task, SeasonScratch& scratch,
                          CellResult& result) {
  result.diagnostics.text += task.diagnostics.text;
  const RunPaths& paths = context.settings->paths;
  switch (task.kind) {
    case CellClass::missing_data:
      set_fixed_lines(paths, result, std::numeric_limits<double>::quiet_NaN());
      return;
    case CellClass::low_population:
    case CellClass::unsuitable:
      set_fixed_lines(paths, result, 0);
      return;
    case CellClass::suitable:
      break;
  }
  result.suitable = true;
  std::array<double, 12> monthly_mean_R0{};
  std::array<int, 12> R0_above{};
  SeasonSummary season;
  double muV = task.muV;
  if (simulate_suitable(context, task, scratch, monthly_mean_R0, R0_above, season, muV, result.diagnostics) != 0 ||
      check_muV_after(task, muV, result.diagnostics) != 0) {
    result.status = 1;
    return;
  }
  set_lines(result, season.mean, season.sd, monthly_mean_R0);
  // As the season file says it: a mean that prints as 0.0 has no season.
  result.with_season = std::strtod(result.lines[season_output::length].c_str(), nullptr) > 0;
  if (paths.distributions >= 0) {
    append_season_distribution(result.lines[paths.distributions], scratch.season_lengths, R0_above, monthly_mean_R0);
  }
  if (paths.regions >= 0) result.season_levels = season_levels(scratch.season_lengths);
}
