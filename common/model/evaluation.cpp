// The evaluation order fixes the order of the diagnostic lines; the tables
// only spare recomputing values that depend on the day's temperature.
#include "common/model/evaluation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/model/logistic_function.h"
#include "common/model/r0.h"
#include "common/model/vector_traits.h"

// Fills no day tables: the caller does that separately and can then limit the work to the days it
// needs. The range test of the probability reports through diag.
CellInputs prepare_cell(const RunOptions& options, const OccurrenceCoefficients& coefficients,
                        const CellRecord& record, DailyTemps& temps, Diagnostics& diag) {
  from_monthly_to_daily_Temp(record.monthly_temps, temps);
  return CellInputs{options.species, options.disease, &temps,
                    occurrence_probability(coefficients, record.covariates, diag), record.population};
}

void prepare_day_tables(const CellInputs& cell, DayTables& tables) {
  // The list 0 to 364 is built at compile time, so the whole-year form runs the same loop as the
  // form for listed days and both give identical entries.
  static constexpr std::array<int, days_in_year> every_day = [] {
    std::array<int, days_in_year> days{};
    for (int t = 0; t < days_in_year; ++t) days[t] = t;
    return days;
  }();
  prepare_day_tables(cell, tables, every_day.data(), days_in_year);
}

// Each listed day indexes the arrays unchecked and must lie in 0 to 364. Order does not matter, a
// repeated day just rewrites the same values, and a count of 0 changes nothing.
void prepare_day_tables(const CellInputs& cell, DayTables& tables, const int* days, int count) {
  const SpeciesKind species = cell.species;
  for (int k = 0; k < count; ++k) {
    const int t = days[k];
    const double T = (*cell.temps)[t];
    // The rate once per day: the denominator takes the same value.
    tables.d[t] = species == SpeciesKind::aegypti ? oviposition_rate(T) : 0;
    // Relies on d[t] having been set just above; for albopictus the rate passed is 0.
    tables.denominator[t] = density_scale_denominator_of_rate(species, tables.d[t]);
    tables.k[t] = biting_rate(species, T);
    tables.muV_kept[t] = mortality_keeps_current(species, T);
    // The 0 stands in for a current rate, which is not known here; on days flagged in muV_kept
    // evaluate_R0 does not read this entry.
    tables.muV[t] = mortality_rate(species, T, 0);
    tables.rates[t] = temperature_rates(cell.disease, species, T);
  }
}

// Makes no draws and touches no carried state, so it can be repeated for a row without affecting
// the random stream.
IterationInputs iteration_inputs(const ParamRow& row) {
  return IterationInputs{density_alpha(row), window_days(row), {logistic_slope(row), logistic_midpoint(row)}};
}
