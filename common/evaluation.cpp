// The evaluation order fixes the order of the diagnostic lines on stderr.
#include "common/evaluation.h"

#include "common/logistic_function.h"
#include "common/r0.h"
#include "common/vector_traits.h"

IterationInputs start_iteration(const ParamRow& row, const CellInputs& cell, ModelState& state) {
  const IterationInputs it{density_alpha(row), window_days(row), {logistic_slope(row), logistic_midpoint(row)}};
  state.human_bite_fraction = human_bite_fraction(cell.species);
  draw_disease_params(cell.disease, cell.species, state.disease);
  return it;
}

double evaluate_density(const CellInputs& cell, const IterationInputs& it, int day, ModelState& state) {
  const double T = (*cell.temps)[day];
  state.density_scale = compute_density_scale(cell.species, cell.occurrence_prob, it.density_alpha, T);
  const double mean_temperature = calculate_meanTemp_day(*cell.temps, day, it.window_days);
  const double density = logistic_function_density_day(it.logistic, state.density_scale, mean_temperature);
  check_density(density);
  return density;
}

double evaluate_R0(const CellInputs& cell, int day, double density, ModelState& state) {
  const double T = (*cell.temps)[day];
  state.k = biting_rate(cell.species, T);
  state.muV = mortality_rate(cell.species, T, state.muV);
  check_mortality_rate(state.muV);
  check_biting_rate(state.k);
  update_disease_rates(cell.disease, cell.species, T, state.disease);
  return calculate_R0_day(cell.disease, state.k, state.muV, state.human_bite_fraction, state.disease, density,
                          cell.population);
}
