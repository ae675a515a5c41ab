// The order of the draws fixes the random stream and so every result.
#include "common/model/disease_params.h"

#include <cmath>

#include <gsl/gsl_randist.h>

namespace {

// Briere curve, in this grouping; NaN above Tm.
double briere(double c, double T0, double Tm, double T) { return ((c * T) * (T - T0)) * std::sqrt(Tm - T); }

// Plain comparisons, so a NaN passes through both.
double max0(double x) { return x < 0 ? 0 : x; }
double clamp01(double x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }

// Between 0 and T0 the Briere product is negative and the clamps turn it into 0: albopictus at T =
// 10 gets an omegaV of 0, since 10 - 10.39 is below zero.
TemperatureRates dengue_rates(SpeciesKind species, double T) {
  TemperatureRates r;
  if (species == SpeciesKind::albopictus) {
    r.omegaV = max0(briere(0.000109, 10.39, 43.05, T));
    // The upper limit is tested before the curve is used, because the square root would give NaN
    // there and clamp01 would let it through. At T = 40 both probabilities are 0, while omegaV,
    // whose limit is 43.05, is still about 0.225.
    r.prob_c = T > 36.82 ? 0 : clamp01(briere(0.000439, 3.62, 36.82, T));
    r.prob_b = T > 36.4 ? 0 : clamp01(briere(0.000735, 15.84, 36.4, T));
  } else {
    r.omegaV = max0(briere(6.65e-05, 10.68, 45.9, T));
    r.prob_c = T > 37.46 ? 0 : clamp01(briere(0.000491, 12.22, 37.46, T));
    r.prob_b = T > 35.83 ? 0 : clamp01(briere(0.000849, 17.05, 35.83, T));
  }
  return r;
}

// The one pairing besides dengue whose rates follow the temperature (omegaV only).
bool zika_aegypti(DiseaseKind disease, SpeciesKind species) {
  return disease == DiseaseKind::zika && species == SpeciesKind::aegypti;
}

}  // namespace

// Each call of U takes the next value of the stream: four for chik, two for deng, four for zika
// with albopictus and one with aegypti. Adding, removing or reordering a call shifts all later
// draws.
void draw_disease_params(DiseaseKind disease, SpeciesKind species, gsl_rng* generator, DiseaseParams& p) {
  const auto U = [generator](double a, double b) { return gsl_ran_flat(generator, a, b); };
  const bool albopictus = species == SpeciesKind::albopictus;
  switch (disease) {
    case DiseaseKind::chik:
      // The draw is a duration in days and its inverse is the rate, so U(7, 15) gives about 0.067
      // to 0.143 per day. Only the chosen branch of the conditional draws.
      p.omegaV = 1 / (albopictus ? U(2, 3) : U(7, 15));
      p.prob_c = albopictus ? U(0.7, 1) : U(0.005, 0.71);
      p.prob_b = albopictus ? U(0.5, 0.8) : U(0.001, 0.57);
      p.infectious_period = U(2, 7);
      break;
    // omegaV, prob_c and prob_b are not set here: apply_temperature_rates must fill them for each
    // day before R0 is computed.
    case DiseaseKind::deng:
      p.infectious_period = U(2, 5);
      p.ps = U(0.25, 0.7);
      break;
    case DiseaseKind::zika:
      if (albopictus) {
        p.omegaV = 1 / U(7, 14);
        // Drawn as a percentage and scaled to a probability, here 0.0665 to 0.1.
        p.prob_c = U(6.65, 10) / 100;
        p.prob_b = U(1, 100) / 100;
        p.infectious_period = U(4, 7);
      } else {
        // Constants take nothing from the generator; omegaV is left to the day's temperature.
        p.prob_b = 0.214;
        p.prob_c = 0.767;
        p.infectious_period = U(4, 7);
      }
      break;
  }
}

TemperatureRates temperature_rates(DiseaseKind disease, SpeciesKind species, double T) {
  if (disease == DiseaseKind::deng) return dengue_rates(species, T);
  TemperatureRates r;
  // At T = 25 the exponent is 2.075, the denominator about 11.96 and omegaV about 0.084. The added
  // 4 keeps the rate from exceeding 0.25 however warm the day.
  if (zika_aegypti(disease, species)) r.omegaV = 1 / (std::exp(5.15 - (0.123 * T)) + 4);
  return r;
}

// For chik and for zika with albopictus neither branch runs, so the iteration's draws stand and
// the -999 placeholders in r are never copied over them.
void apply_temperature_rates(DiseaseKind disease, SpeciesKind species, const TemperatureRates& r,
                             DiseaseParams& p, Diagnostics& diag) {
  if (disease == DiseaseKind::deng) {
    p.omegaV = r.omegaV;
    p.prob_c = r.prob_c;
    p.prob_b = r.prob_b;
  } else if (zika_aegypti(disease, species)) {
    // Zika with aegypti keeps the iteration's fixed prob_b and prob_c.
    p.omegaV = r.omegaV;
    // A failed test only appends its line; the value stays stored and the evaluation goes on. A
    // NaN fails both comparisons and so adds no line.
    if (p.omegaV < 0 || p.omegaV > 1) {
      append_diagnostic(diag, "error: inverse of extrinsic incubation period, omegaV, negative or greater than 1\n");
    }
  }
}

void update_disease_rates(DiseaseKind disease, SpeciesKind species, double T, DiseaseParams& p, Diagnostics& diag) {
  apply_temperature_rates(disease, species, temperature_rates(disease, species, T), p, diag);
}
