// Density program driver. A cell of 10 or fewer people still gets its
// densities; only its R0 is 0, without the trait, rate and R0 messages.
#include "density/density_run.h"

#include <cstdio>
#include <limits>

#include "common/evaluation.h"
#include "common/mask_suitability.h"
#include "common/random.h"
#include "density/peak_stats.h"

namespace {

struct DensityWork {
  DailyTemps temps{};
  DayTables tables;
  MonthlySeries density;
  MonthlySeries R0;
  PeakMonths peaks;  // kept across cells
  PeakDeviations deviations;
};

// One iteration's twelve evaluations, on the first day of each month.
void run_iteration(const CellInputs& inputs, const IterationInputs& it, int i, int n, ModelState& state,
                   DensityWork& w) {
  int t = 0;  // running day index: the first day of month m
  for (int m = 0; m < 12; t += month_days[m], ++m) {
    const double density = evaluate_density(inputs, w.tables, it, t, state);
    w.density.samples[m][i] = density;
    w.density.mean[m] += density / n;
    if (inputs.population <= 10) {
      w.R0.samples[m][i] = 0;
      w.R0.mean[m] = 0;
      continue;
    }
    const double R0 = evaluate_R0(inputs, w.tables, t, density, state);
    w.R0.samples[m][i] = R0;
    w.R0.mean[m] += R0 / n;
  }
}

// Fills the monthly means and the deviations of a suitable cell.
int simulate_cell(const RunSetup& run, const CellRecord& cell, ModelState& state, DensityWork& w) {
  const CellInputs inputs = prepare_cell(run.options, run.coefficients, cell, w.temps, w.tables);
  if (create_generator() != 0) return 1;
  const int n = iteration_count(run);
  for (int i = 0; i < n; ++i) {
    const ParamRow& row = iteration_row(run, i);
    const IterationInputs it = start_iteration(row, inputs, w.tables, state);
    run_iteration(inputs, it, i, n, state, w);
  }
  const int status = peak_statistics(w.density, w.R0, n, w.peaks, w.deviations);
  free_generator();
  return status;
}

void write_cell(const RunSetup& run, const DensityWork& w) {
  for (int m = 0; m < 12; ++m) {
    const char* format = m < 11 ? "%.2lf\t" : "%.2lf\n";
    std::fprintf(run.outputs[0].file, format, w.R0.mean[m]);
    std::fprintf(run.outputs[2].file, format, w.density.mean[m]);
  }
  std::fprintf(run.outputs[1].file, "%lf\n", w.deviations.R0);
  std::fprintf(run.outputs[3].file, "%lf\n", w.deviations.density);
}

void set_cell(DensityWork& w, double monthly, double deviation) {
  w.density.mean.fill(monthly);
  w.R0.mean.fill(monthly);
  w.deviations = {deviation, deviation};
}

}  // namespace

int run_density_cells(RunSetup& run) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  DensityWork w;
  for (int m = 0; m < 12; ++m) {
    w.density.samples[m].assign(static_cast<std::size_t>(iteration_count(run)), 0.0);
    w.R0.samples[m].assign(static_cast<std::size_t>(iteration_count(run)), 0.0);
  }
  ModelState state;
  CellRecord cell;
  ReadStatus read;
  while ((read = read_cell(run.area, cell)) == ReadStatus::cell) {
    if (!cell_is_valid(cell, ProgramKind::density)) {
      set_cell(w, nan, nan);
    } else {
      const double mask = mask_suitability(run.options.species, cell.monthly_temps, cell.covariates[3]);
      set_cell(w, 0, 0);
      if (mask != 0 && simulate_cell(run, cell, state, w) != 0) return 1;
    }
    write_cell(run, w);
  }
  // A failed read is a stop like any other: earlier cells' lines stay.
  return read == ReadStatus::failed ? 1 : 0;
}
