// One model evaluation (one cell, one iteration, one day), in the order both
// programs share: density with its tests, then traits, disease rates and R0.
#pragma once

#include <array>

#include "common/disease_params.h"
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

// What an iteration takes from its parameter row.
struct IterationInputs {
  double density_alpha;
  int window_days;
  std::array<double, 2> logistic;  // {logistic_slope, logistic_midpoint}
};

// Reads the row, sets the human bite fraction and makes every draw of the
// iteration, before its first evaluation.
IterationInputs start_iteration(const ParamRow& row, const CellInputs& cell, ModelState& state);

// Density scale, window mean and density of a day, with the d and density tests.
double evaluate_density(const CellInputs& cell, const IterationInputs& it, int day, ModelState& state);

// k, muV, the disease rates and R0 of a day, with their tests.
double evaluate_R0(const CellInputs& cell, int day, double density, ModelState& state);
