// Occurrence and density: the scale's denominator and quotient are taken in
// the extended type and rounded once to double.
#include "common/model/logistic_function.h"

#include <cmath>

#include "common/model/vector_traits.h"

OccurrenceCoefficients occurrence_coefficients(SpeciesKind species, ContinentKind continent) {
  if (species == SpeciesKind::aegypti) return {-0.3313192, 0.6406277, -0.2473132, -0.0018763, 0};
  if (continent == ContinentKind::europe) return {-17.45971, 0.2383233, 0.5374626, 0.0008731735, 0.004820618};
  return {-10.204877, 0.876233, -0.213569, 0.001792, 0.028052};
}

double occurrence_probability(const OccurrenceCoefficients& c, const std::array<double, 6>& cov, Diagnostics& diag) {
  // The aegypti term in covariate 4 has coefficient 0 but is still formed.
  double s = c.intercept + c.coef_cov0 * cov[0];
  s = s + c.coef_cov1 * cov[1];
  s = s + c.coef_cov3 * cov[3];
  s = s + c.coef_cov4 * cov[4];
  const double p = 1 / (std::exp(-s) + 1);
  if (p < 0 || p > 1) {
    append_diagnostic(diag, "error: the probability of mosquito occurrence is negative or greater than 1\n");
  }
  return p;
}

double density_norm_a(SpeciesKind species) { return species == SpeciesKind::albopictus ? 7.065 : 3.14; }

long double density_norm_b(SpeciesKind species) {
  // The albopictus constant is the double product, one ulp above 0.00018379.
  constexpr double albopictus_b = 1.8379 * 1e-4;
  constexpr double aegypti_b = 6.4655e-05;
  return static_cast<long double>(species == SpeciesKind::albopictus ? albopictus_b : aegypti_b);
}

long double density_scale_denominator(SpeciesKind species, double T) {
  return density_scale_denominator_of_rate(species, species == SpeciesKind::aegypti ? oviposition_rate(T) : 0);
}

long double density_scale_denominator_of_rate(SpeciesKind species, double d) {
  long double denominator = density_norm_b(species) * static_cast<long double>(density_norm_a(species));
  if (species == SpeciesKind::aegypti) denominator = denominator * static_cast<long double>(d);
  return denominator;
}

double compute_density_scale(SpeciesKind species, double occurrence_prob, double density_alpha, double T,
                             Diagnostics& diag) {
  // The d test comes before the division.
  if (species == SpeciesKind::aegypti) check_oviposition_rate(oviposition_rate(T), diag);
  return density_scale_quotient(occurrence_prob, density_alpha, density_scale_denominator(species, T));
}

