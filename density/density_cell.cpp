// A cell of 10 or fewer people still gets its densities; only its R0 is 0,
// without the trait, rate and R0 messages.
#include "density/density_cell.h"

#include <limits>

#include "common/model/reference_evaluation.h"
#include "common/run/run_setup.h"
#include "density/density_extras.h"

namespace {

// A deviation line, "%lf\n".
void append_deviation_line(std::string& line, double value) { append_fixed(line, value, 6, '\n'); }

void set_fixed_lines(const RunPaths& paths, CellResult& result, double value) {
  if (paths.distributions >= 0) append_fixed_density_distribution(result.lines[paths.distributions], value);
  std::array<double, 12> monthly;
  monthly.fill(value);
  append_monthly_line(result.lines[density_output::R0], monthly);
  append_monthly_line(result.lines[density_output::density], monthly);
  append_value_line(result.lines[density_output::R0_sd], "%lf\n", value);
  append_value_line(result.lines[density_output::density_sd], "%lf\n", value);
}

// The density of month m's first day from the cell's tables: the albopictus
// scale is the same on every day of an iteration.
double tabled_density(const CellInputs& inputs, const DensityScratch& w, const IterationInputs& it,
                      double albopictus_scale, int m, Diagnostics& diag) {
  const int t = MonthStart[m];
  const double scale = inputs.species == SpeciesKind::albopictus
                           ? albopictus_scale
                           : density_scale_of_day(inputs, w.tables, it.density_alpha, t);
  // A window of 0 days or fewer has no row: 0 / window, NaN or zero, as
  // calculate_meanTemp_day gives.
  const double* row = window_sum_row(w.window_sums, w.plan.windows, it.window_days);
  const double mean = row != nullptr ? window_mean(row, it.window_days, m) : 0.0 / it.window_days;
  return evaluate_density_with(inputs, w.tables, it, scale, mean, t, diag);
}

// One iteration's twelve evaluations, on the first day of each month.
void run_iteration(const CellInputs& inputs, DensityScratch& w, EvaluationMode evaluation, const IterationInputs& it,
                   const DiseaseParams& drawn, int i, int n, double& muV, Diagnostics& diag) {
  DiseaseParams params = drawn;
  const bool literal = evaluation == EvaluationMode::literal;
  const double albopictus_scale = density_scale_of_day(inputs, w.tables, it.density_alpha, MonthStart[0]);
  for (int m = 0; m < 12; ++m) {
    const int t = MonthStart[m];
    const double density = literal ? reference_density(inputs, it, t, diag)
                                   : tabled_density(inputs, w, it, albopictus_scale, m, diag);
    w.density.samples[i][m] = density;
    w.density.mean[m] += density / n;
    if (inputs.population <= 10) {
      w.R0.samples[i][m] = 0;
      w.R0.mean[m] = 0;
      continue;
    }
    const double R0 = literal ? reference_R0(inputs, t, density, params, muV, diag)
                              : evaluate_R0(inputs, w.tables, t, density, params, muV, diag);
    w.R0.samples[i][m] = R0;
    w.R0.mean[m] += R0 / n;
  }
}

// The run's iterations are the same for every cell: planned once per scratch.
const IterationPlan& iteration_plan(const RunSettings& s, DensityScratch& w) {
  if (!w.plan_known) {
    w.plan = plan_run_iterations(s);
    w.plan_known = true;
  }
  return w.plan;
}

// Fills the monthly series of a suitable cell and the muV it hands on, or
// returns 1 at a GSL failure.
int simulate_suitable(const CellContext& context, const CellTask& task, DensityScratch& w, double& muV,
                      Diagnostics& diag) {
  const RunSettings& s = *context.settings;
  const CellInputs inputs = prepare_cell(s.options, s.coefficients, task.record, w.temps, diag);
  diag.text += context.draws.setup_text;
  if (context.draws.failed) return 1;
  const IterationPlan& plan = iteration_plan(s, w);
  const bool tabled = s.evaluation == EvaluationMode::tabled;
  if (tabled) {
    prepare_day_tables(inputs, w.tables, MonthStart.data(), months_in_year);
    fill_window_sums(w.temps, plan.windows, w.window_sums);
    prepare_month_tables(inputs, w.tables, w.window_sums, plan, w.months);
  }
  const int n = iteration_count(s);
  for (MonthlySeries* series : {&w.density, &w.R0}) {
    series->mean.fill(0);
    // Every entry is written below.
    series->samples.resize(static_cast<std::size_t>(n));
  }
  // Side by side up to an iteration that prints, which goes one evaluation
  // at a time; a cell where that keeps happening goes so from then on.
  bool batched = tabled && w.months.batched;
  int misses = 0;
  muV = task.muV;
  for (int i = 0; i < n; ++i) {
    if (batched) {
      const int first = i;
      i = evaluate_months_from(inputs, w.months, plan, context.draws.per_iteration, i, w.density, w.R0);
      // A batched iteration leaves December's own muV, as its evaluation
      // would: batched month starts keep none.
      if (i > first && w.months.with_R0) muV = w.tables.muV[MonthStart[months_in_year - 1]];
      if (i == n) break;
      batched = ++misses < 8;
    }
    run_iteration(inputs, w, s.evaluation, plan.inputs[i], context.draws.per_iteration[i], i, n, muV, diag);
  }
  return 0;
}

}  // namespace

void simulate_density_cell(const CellContext& context, const CellTask& task, DensityScratch& w,
                           CellResult& result) {
  result.diagnostics.text += task.diagnostics.text;
  const RunPaths& paths = context.settings->paths;
  if (task.kind == CellClass::missing_data) {
    set_fixed_lines(paths, result, std::numeric_limits<double>::quiet_NaN());
    return;
  }
  if (task.kind != CellClass::suitable) {
    set_fixed_lines(paths, result, 0);
    return;
  }
  result.suitable = true;
  double muV = task.muV;
  if (simulate_suitable(context, task, w, muV, result.diagnostics) != 0 ||
      check_muV_after(task, muV, result.diagnostics) != 0) {
    result.status = 1;
    return;
  }
  append_monthly_line(result.lines[density_output::R0], w.R0.mean);
  append_monthly_line(result.lines[density_output::density], w.density.mean);
  const int n = iteration_count(*context.settings);
  result.peaks = paths.distributions >= 0
                     ? append_density_distribution(result.lines[paths.distributions], w.density, w.R0, n)
                     : pending_peaks(w.density, w.R0, n);
  result.few_people = task.record.population <= 10;
}

void resolve_density_cell(CellResult& result, CarriedState& carried) {
  if (!result.peaks.pending) return;
  PeakDeviations deviations;
  if (resolve_peak_statistics(result.peaks, carried.peaks, deviations, result.diagnostics) != 0) {
    result.status = 1;
    return;
  }
  append_deviation_line(result.lines[density_output::R0_sd], deviations.R0);
  append_deviation_line(result.lines[density_output::density_sd], deviations.density);
}
