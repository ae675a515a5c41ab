// Deliberately plain: nothing here is reused from one day to the next except
// the carried muV and the iteration's disease record. The density curve and
// R0 are written out here once more on purpose, apart from the templates
// every other path shares (logistic_exponent, density_of_exp and the factors
// of R0 in common/model/r0.h), so that a fault there shows as a difference
// from this reference.
#include "common/model/reference_evaluation.h"

#include <cmath>

#include "common/model/logistic_function.h"
#include "common/model/r0.h"
#include "common/model/temperature.h"
#include "common/model/vector_traits.h"

namespace {

// The density curve at the window mean, params = {logistic_slope, logistic_midpoint}.
double literal_density_day(const std::array<double, 2>& params, double density_scale, double mean_temperature) {
  const double x = mean_temperature - params[1];
  const double y = (-params[0]) * x;
  return density_scale / (std::exp(y) + 1);
}

// R0 = (h * s) * v with the dengue ps test before and the three R0 tests after.
double literal_R0_day(DiseaseKind disease, double k, double muV, double human_bite_fraction, const DiseaseParams& p,
                      double density, double population, Diagnostics& diag) {
  const bool dengue = disease == DiseaseKind::deng;
  const double kh = k * human_bite_fraction;
  if (dengue && (p.ps < 0 || p.ps > 1)) {
    append_diagnostic(diag, "error: proportion of symptomatic infections, ps, negative or greater than 1\n");
  }
  const double h = ((p.prob_c * kh) * p.infectious_period) * (density / population);
  const double s = p.omegaV / (muV + p.omegaV);
  const double v = dengue ? (p.prob_b * (p.ps * kh)) / muV : (p.prob_b * kh) / muV;
  const double R0 = (h * s) * v;
  check_R0(R0, diag);
  return R0;
}

}  // namespace

double reference_density(const CellInputs& cell, const IterationInputs& it, int day, Diagnostics& diag) {
  const double T = (*cell.temps)[day];
  const double scale = compute_density_scale(cell.species, cell.occurrence_prob, it.density_alpha, T, diag);
  const double mean = calculate_meanTemp_day(*cell.temps, day, it.window_days);
  const double density = literal_density_day(it.logistic, scale, mean);
  check_density(density, diag);
  return density;
}

double reference_R0(const CellInputs& cell, int day, double density, DiseaseParams& params, double& muV,
                    Diagnostics& diag) {
  const double T = (*cell.temps)[day];
  const double k = biting_rate(cell.species, T);
  muV = mortality_rate(cell.species, T, muV);
  check_mortality_rate(muV, diag);
  check_biting_rate(k, diag);
  update_disease_rates(cell.disease, cell.species, T, params, diag);
  return literal_R0_day(cell.disease, k, muV, human_bite_fraction(cell.species), params, density, cell.population,
                        diag);
}
