// One model evaluation (one cell, one iteration, one day), in the order both
// programs share: density with its tests, then traits, disease rates and R0.
#pragma once

#include <array>
#include <vector>

#include "common/cell_record.h"
#include "common/disease_params.h"
#include "common/logistic_function.h"
#include "common/options.h"
#include "common/readfile.h"
#include "common/temperature.h"

// Values carried between evaluations: -999 once per run and never reset, so
// a value an evaluation leaves unset keeps its last one (muV at an
// albopictus NaN temperature, the disease fields).
struct ModelState {
  double k = -999;
  double muV = -999;
  double human_bite_fraction = -999;
  double density_scale = -999;
  DiseaseParams disease;
};

// What a suitable cell fixes for all its evaluations.
struct CellInputs {
  SpeciesKind species;
  DiseaseKind disease;
  const DailyTemps* temps;
  double occurrence_prob;
  double population;
};

// What an evaluation takes from the day's own temperature alone, and the
// window means of each window length, computed once per suitable cell by the
// model's own functions: every iteration then reads the same bits it would
// have computed. Allocated once per run.
struct DayTables {
  std::array<double, days_in_year> d{};                   // aegypti oviposition rate
  std::array<long double, days_in_year> denominator{};    // of the density scale
  std::array<double, days_in_year> k{};
  std::array<double, days_in_year> muV{};
  std::array<bool, days_in_year> muV_kept{};              // muV keeps its carried value
  std::array<TemperatureRates, days_in_year> rates{};
  // Row w (1 to 365) holds the means of the w-day windows ending on each day;
  // a row is filled on first use within the cell.
  std::vector<double> window_means = std::vector<double>((days_in_year + 1) * days_in_year);
  std::array<bool, days_in_year + 1> window_ready{};
};

// Fills the day tables of a cell whose temps are set, and forgets its windows.
void prepare_day_tables(const CellInputs& cell, DayTables& tables);

// What a suitable cell needs before its generator is created: the daily
// temperatures, the occurrence probability (with its range test) and the
// day tables.
CellInputs prepare_cell(const RunOptions& options, const OccurrenceCoefficients& coefficients,
                        const CellRecord& record, DailyTemps& temps, DayTables& tables);

// What an iteration takes from its parameter row.
struct IterationInputs {
  double density_alpha;
  int window_days;
  std::array<double, 2> logistic;  // {logistic_slope, logistic_midpoint}
  const double* window_means;      // by day; nullptr for a window of 0 days or fewer
};

// Reads the row, sets the human bite fraction and makes every draw of the
// iteration, before its first evaluation.
IterationInputs start_iteration(const ParamRow& row, const CellInputs& cell, DayTables& tables,
                                ModelState& state);

// Density scale, window mean and density of a day, with the d and density tests.
double evaluate_density(const CellInputs& cell, const DayTables& tables, const IterationInputs& it, int day,
                        ModelState& state);

// k, muV, the disease rates and R0 of a day, with their tests.
double evaluate_R0(const CellInputs& cell, const DayTables& tables, int day, double density, ModelState& state);
