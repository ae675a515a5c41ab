// The evaluation order fixes the order of the diagnostic lines on stderr; the
// tables only spare recomputing values that depend on the day's temperature.
#include "common/evaluation.h"

#include <algorithm>

#include "common/logistic_function.h"
#include "common/r0.h"
#include "common/vector_traits.h"

namespace {

// The row of w-day window means, filled on first use; windows beyond the
// year are the whole year.
const double* window_row(DayTables& tables, const DailyTemps& temps, int window) {
  // The null result is no failure: evaluate_density then calls calculate_meanTemp_day for each day
  // with the unclamped window.
  if (window <= 0) return nullptr;
  // Row w starts at w * days_in_year, so a 7-day window starts at 2555 and a 400-day one shares
  // row 365, the last the vector has room for.
  const int w = std::min(window, days_in_year);
  double* row = &tables.window_means[static_cast<std::size_t>(w) * days_in_year];
  // Iterations of one cell that have the same window length share the row, so its 365 means are
  // computed once per cell at most.
  if (!tables.window_ready[w]) {
    for (int t = 0; t < days_in_year; ++t) row[t] = calculate_meanTemp_day(temps, t, w);
    tables.window_ready[w] = true;
  }
  return row;
}

}  // namespace

// Must run after the cell's daily temperatures are set and before its first start_iteration, since
// the evaluations read these entries without recomputing them.
void prepare_day_tables(const CellInputs& cell, DayTables& tables) {
  const SpeciesKind species = cell.species;
  for (int t = 0; t < days_in_year; ++t) {
    const double T = (*cell.temps)[t];
    tables.d[t] = species == SpeciesKind::aegypti ? oviposition_rate(T) : 0;
    tables.denominator[t] = density_scale_denominator(species, T);
    tables.k[t] = biting_rate(species, T);
    // Where this flag is true, evaluate_R0 ignores the muV entry stored below and keeps the
    // carried rate.
    tables.muV_kept[t] = mortality_keeps_current(species, T);
    tables.muV[t] = mortality_rate(species, T, 0);
    tables.rates[t] = temperature_rates(cell.disease, species, T);
  }
  // The means belong to the previous cell's temperatures. The rows are not erased, only marked
  // unfilled; without this, window_row would hand out the old cell's means.
  tables.window_ready.fill(false);
}

// The result keeps a pointer to temps, so temps must outlive it and stay unchanged while the cell
// is evaluated.
CellInputs prepare_cell(const RunOptions& options, const OccurrenceCoefficients& coefficients,
                        const CellRecord& record, DailyTemps& temps, DayTables& tables) {
  from_monthly_to_daily_Temp(record.monthly_temps, temps);
  const CellInputs cell{options.species, options.disease, &temps,
                        occurrence_probability(coefficients, record.covariates), record.population};
  prepare_day_tables(cell, tables);
  return cell;
}

// Needs the tables of this same cell. The returned window_means points into them, so it must not
// be used once the tables are prepared for another cell.
IterationInputs start_iteration(const ParamRow& row, const CellInputs& cell, DayTables& tables,
                                ModelState& state) {
  const int w = window_days(row);
  const IterationInputs it{density_alpha(row), w, {logistic_slope(row), logistic_midpoint(row)},
                           window_row(tables, *cell.temps, w)};
  state.human_bite_fraction = human_bite_fraction(cell.species);
  // Called once per iteration, not per day: another call would advance the random stream and
  // change every later draw.
  draw_disease_params(cell.disease, cell.species, state.disease);
  return it;
}

double evaluate_density(const CellInputs& cell, const DayTables& tables, const IterationInputs& it, int day,
                        ModelState& state) {
  if (cell.species == SpeciesKind::aegypti) check_oviposition_rate(tables.d[day]);
  // The scale is stored in the carried state as well as used for the density below.
  state.density_scale = density_scale_quotient(cell.occurrence_prob, it.density_alpha, tables.denominator[day]);
  const double mean_temperature = it.window_means != nullptr
                                      ? it.window_means[day]
                                      : calculate_meanTemp_day(*cell.temps, day, it.window_days);
  const double density = logistic_function_density_day(it.logistic, state.density_scale, mean_temperature);
  check_density(density);
  return density;
}

// Days must be evaluated in a fixed order, because a day that keeps muV takes the value left by
// the last evaluation that set it, possibly in an earlier iteration or cell.
double evaluate_R0(const CellInputs& cell, const DayTables& tables, int day, double density, ModelState& state) {
  state.k = tables.k[day];
  if (!tables.muV_kept[day]) state.muV = tables.muV[day];
  check_mortality_rate(state.muV);
  check_biting_rate(state.k);
  // Must precede calculate_R0_day, which would otherwise see the rates of the previously evaluated
  // day.
  apply_temperature_rates(cell.disease, cell.species, tables.rates[day], state.disease);
  return calculate_R0_day(cell.disease, state.k, state.muV, state.human_bite_fraction, state.disease, density,
                          cell.population);
}
