// One model evaluation (one cell, one iteration, one day), in the order both
// programs share: density with its tests, then traits, disease rates and R0.
// This is the tabled form; reference_evaluation holds the literal one.
#pragma once

#include <array>
#include <vector>

#include "common/model/disease_params.h"
#include "common/model/logistic_function.h"
#include "common/model/r0.h"
#include "common/model/temperature.h"
#include "common/model/vector_traits.h"
#include "common/text/cell_record.h"
#include "common/text/diagnostics.h"
#include "common/text/options.h"
#include "common/text/readfile.h"

// What a suitable cell fixes for all its evaluations.
struct CellInputs {
  SpeciesKind species;
  DiseaseKind disease;
  const DailyTemps* temps;
  double occurrence_prob;
  double population;
};

// The daily temperatures and the occurrence probability (with its range
// test) of a suitable cell; `temps` must outlive the result.
CellInputs prepare_cell(const RunOptions& options, const OccurrenceCoefficients& coefficients,
                        const CellRecord& record, DailyTemps& temps, Diagnostics& diag);

// What an evaluation takes from the day's own temperature alone, computed
// once per suitable cell by the model's own functions: every iteration then
// reads the same bits it would have computed.
struct DayTables {
  std::array<double, days_in_year> d{};                   // aegypti oviposition rate
  std::array<long double, days_in_year> denominator{};    // of the density scale
  std::array<double, days_in_year> k{};
  std::array<double, days_in_year> muV{};
  std::array<bool, days_in_year> muV_kept{};              // muV keeps its carried value
  std::array<TemperatureRates, days_in_year> rates{};
};

// Fills the day tables of a cell whose temps are set.
void prepare_day_tables(const CellInputs& cell, DayTables& tables);

// The same for the listed days only; the other days' entries are stale.
void prepare_day_tables(const CellInputs& cell, DayTables& tables, const int* days, int count);

// What an iteration takes from its parameter row.
struct IterationInputs {
  double density_alpha;
  int window_days;
  std::array<double, 2> logistic;  // {logistic_slope, logistic_midpoint}
};

IterationInputs iteration_inputs(const ParamRow& row);

// The day's window mean: from the iteration's table of means, or computed.
inline double day_mean_temperature(const CellInputs& cell, const IterationInputs& it, const double* means, int day) {
  return means != nullptr ? means[day] : calculate_meanTemp_day(*cell.temps, day, it.window_days);
}

// The day's density scale; for albopictus the same on every day of an iteration.
inline double density_scale_of_day(const CellInputs& cell, const DayTables& tables, double density_alpha, int day) {
  return density_scale_quotient(cell.occurrence_prob, density_alpha, tables.denominator[day]);
}

// The d test, density and density tests of a day, from its scale and window
// mean.
inline double evaluate_density_with(const CellInputs& cell, const DayTables& tables, const IterationInputs& it,
                             double scale, double mean_temperature, int day, Diagnostics& diag) {
  if (cell.species == SpeciesKind::aegypti) check_oviposition_rate(tables.d[day], diag);
  const double density = logistic_function_density_day(it.logistic, scale, mean_temperature);
  check_density(density, diag);
  return density;
}

// k, muV, the disease rates and R0 of a day, with their tests. `muV` is the
// carried rate, kept where the day's temperature gives none; `params` holds
// the iteration's draws and takes the day's temperature-dependent rates.
inline double evaluate_R0(const CellInputs& cell, const DayTables& tables, int day, double density, DiseaseParams& params,
                   double& muV, Diagnostics& diag) {
  const double k = tables.k[day];
  if (!tables.muV_kept[day]) muV = tables.muV[day];
  check_mortality_rate(muV, diag);
  check_biting_rate(k, diag);
  apply_temperature_rates(cell.disease, cell.species, tables.rates[day], params, diag);
  return calculate_R0_day(cell.disease, k, muV, human_bite_fraction(cell.species), params, density,
                          cell.population, diag);
}
