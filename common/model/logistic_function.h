// Probability of mosquito occurrence per cell and the vector density per evaluation.
#pragma once

#include <array>
#include <cmath>

#include "common/text/diagnostics.h"
#include "common/text/options.h"

struct OccurrenceCoefficients {
  double intercept;
  double coef_cov0;
  double coef_cov1;
  double coef_cov3;
  double coef_cov4;
};

// The regression of the species and continent (aegypti has one set).
OccurrenceCoefficients occurrence_coefficients(SpeciesKind species, ContinentKind continent);

// Logistic regression on covariates 0, 1, 3 and 4, with its range test.
double occurrence_probability(const OccurrenceCoefficients& c, const std::array<double, 6>& covariates,
                             Diagnostics& diag);

// Species constants of the density scale; density_norm_b is held in the
// extended type with exactly the double value.
double density_norm_a(SpeciesKind species);
long double density_norm_b(SpeciesKind species);

// Denominator of the density scale in the extended type: density_norm_b
// times density_norm_a, times the oviposition rate at T for aegypti.
long double density_scale_denominator(SpeciesKind species, double T);

// The same from the oviposition rate d at T, for a caller that has it
// already (unused for albopictus): the same operations on the same value.
long double density_scale_denominator_of_rate(SpeciesKind species, double d);

// (occurrence_prob * density_alpha) / denominator, taken in the extended type
// and rounded once to double.
inline double density_scale_quotient(double occurrence_prob, double density_alpha, long double denominator) {
  const double numerator = occurrence_prob * density_alpha;
  return static_cast<double>(static_cast<long double>(numerator) / denominator);
}

// Height of the day's logistic density curve. For aegypti it divides by the
// oviposition rate at T, after that rate's range test.
double compute_density_scale(SpeciesKind species, double occurrence_prob, double density_alpha, double T,
                             Diagnostics& diag);

// The logistic density curve's two steps around its exp, written once over a
// double or lanes of doubles (common/model/lanes.h) for the month starts, in
// logistic_function_density_day's grouping: the argument
// (-slope) * (mean - midpoint), ...
template <typename V>
inline __attribute__((always_inline)) V logistic_exponent(V slope, V mean_temperature, V midpoint) {
  const V x = mean_temperature - midpoint;
  return (-slope) * x;
}

// ... and the density scale / (e + 1) from e, the exp of that argument.
template <typename V>
inline __attribute__((always_inline)) V density_of_exp(V density_scale, V e) {
  return density_scale / (e + 1.0);
}

// params = {logistic_slope, logistic_midpoint}; the steps of
// logistic_exponent and density_of_exp, written out for the reason
// calculate_R0_day's are (common/model/r0.h): the literal and the tabled
// evaluation inline it in different places, and through the templates the
// two copies kept different NaNs of a NaN slope times a NaN mean in the
// sanitizer build.
inline double logistic_function_density_day(const std::array<double, 2>& params, double density_scale,
                                     double mean_temperature) {
  const double x = mean_temperature - params[1];
  const double y = (-params[0]) * x;
  return density_scale / (std::exp(y) + 1);
}

// The three density tests, in their order; they only append their lines.
inline void check_density(double density, Diagnostics& diag) {
  if (density < 0) append_diagnostic(diag, "error: negative density\n");
  if (std::isnan(density)) append_diagnostic(diag, "error: nan density\n");
  if (std::isinf(density)) append_diagnostic(diag, "error: infinite density\n");
}
