// Deliberately plain: nothing here is reused from one day to the next except
// the carried muV and the iteration's disease record.
#include "common/model/reference_evaluation.h"

#include "common/model/logistic_function.h"
#include "common/model/r0.h"
#include "common/model/temperature.h"
#include "common/model/vector_traits.h"

double reference_density(const CellInputs& cell, const IterationInputs& it, int day, Diagnostics& diag) {
  const double T = (*cell.temps)[day];
  const double scale = compute_density_scale(cell.species, cell.occurrence_prob, it.density_alpha, T, diag);
  // The scale above takes the day's own temperature, the logistic term this window mean: day 3
  // with a window of 10 averages days 3 down to 0, then 364 down to 359.
  const double mean = calculate_meanTemp_day(*cell.temps, day, it.window_days);
  const double density = logistic_function_density_day(it.logistic, scale, mean);
  check_density(density, diag);
  return density;
}

double reference_R0(const CellInputs& cell, int day, double density, DiseaseParams& params, double& muV,
                    Diagnostics& diag) {
  const double T = (*cell.temps)[day];
  const double k = biting_rate(cell.species, T);
  // An albopictus NaN temperature leaves muV as the caller passed it, so with a muV carried
  // between calls the result can depend on the order of the days.
  muV = mortality_rate(cell.species, T, muV);
  check_mortality_rate(muV, diag);
  check_biting_rate(k, diag);
  // Must come before calculate_R0_day, which reads prob_c, prob_b and omegaV from params; the
  // caller's record stays changed afterwards.
  update_disease_rates(cell.disease, cell.species, T, params, diag);
  return calculate_R0_day(cell.disease, k, muV, human_bite_fraction(cell.species), params, density,
                          cell.population, diag);
}
