// Season program driver. Every buffer is allocated once before the first cell;
// the only per-cell allocation is the generator of a suitable cell.
#include "season/season_run.h"

#include <cstdio>
#include <limits>

#include "common/evaluation.h"
#include "common/mask_suitability.h"
#include "common/random.h"
#include "season/season_stats.h"

namespace {

struct SeasonWork {
  DailyTemps temps{};
  DayTables tables;
  DailyR0 r0{};
  std::array<double, 12> monthly_mean_R0{};
  std::vector<double> season_lengths;
  SeasonSummary season;
};

// Fills the monthly means and the season summary of a suitable cell.
int simulate_cell(const RunSetup& run, const CellRecord& cell, ModelState& state, SeasonWork& w) {
  const CellInputs inputs = prepare_cell(run.options, run.coefficients, cell, w.temps, w.tables);
  if (create_generator() != 0) return 1;
  const int n = iteration_count(run);
  for (int i = 0; i < n; ++i) {
    const ParamRow& row = iteration_row(run, i);
    const IterationInputs it = start_iteration(row, inputs, w.tables, state);
    int next_month = 0;  // the next month whose first day is still to be sampled
    for (int t = 0; t < days_in_year; ++t) {
      const double density = evaluate_density(inputs, w.tables, it, t, state);
      const double R0 = evaluate_R0(inputs, w.tables, t, density, state);
      w.r0[t] = R0;
      if (next_month < 12 && t == MonthStart[next_month]) {
        w.monthly_mean_R0[next_month] += R0 / n;
        ++next_month;
      }
    }
    if (season_length(w.r0, w.season_lengths[i]) != 0) {
      free_generator();
      return 1;
    }
  }
  const int status = season_statistics(w.season_lengths, w.season);
  free_generator();
  return status;
}

void write_cell(const RunSetup& run, const SeasonWork& w) {
  std::fprintf(run.outputs[0].file, "%.1lf\n", w.season.mean);
  std::fprintf(run.outputs[1].file, "%.1lf\n", w.season.sd);
  write_monthly_line(run.outputs[2].file, w.monthly_mean_R0);
}

}  // namespace

int run_season_cells(RunSetup& run) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  SeasonWork w;
  w.season_lengths.assign(static_cast<std::size_t>(iteration_count(run)), 0.0);
  ModelState state;
  CellRecord cell;
  ReadStatus read;
  while ((read = read_cell(run.area, cell)) == ReadStatus::cell) {
    if (!cell_is_valid(cell, ProgramKind::season)) {
      w.monthly_mean_R0.fill(nan);
      w.season = {nan, nan};
    } else if (cell.population <= 10) {
      w.monthly_mean_R0.fill(0);
      w.season = {0, 0};
    } else {
      const double mask = mask_suitability(run.options.species, cell.monthly_temps, cell.covariates[3]);
      w.monthly_mean_R0.fill(0);
      w.season = {0, 0};
      if (mask != 0 && simulate_cell(run, cell, state, w) != 0) return 1;
    }
    write_cell(run, w);
  }
  // A failed read is a stop like any other: earlier cells' lines stay.
  return read == ReadStatus::failed ? 1 : 0;
}
