// Disease parameters of an iteration: uniform draws, fixed values and the
// temperature-dependent rates of dengue and of zika carried by aegypti.
#pragma once

#include <gsl/gsl_rng.h>

#include "common/text/diagnostics.h"
#include "common/text/options.h"

// Every field is -999 until assigned; the record is never reset.
struct DiseaseParams {
  double omegaV = -999;             // inverse extrinsic incubation period, per day
  double prob_c = -999;             // host-to-vector transmission probability per bite
  double prob_b = -999;             // vector-to-host transmission probability per bite
  double infectious_period = -999;  // days
  double ps = -999;                 // proportion of symptomatic infections (dengue)
};

// The iteration's draws from the generator, in their fixed order per disease and species.
void draw_disease_params(DiseaseKind disease, SpeciesKind species, gsl_rng* generator, DiseaseParams& params);

// The temperature-dependent rates of one day: all three for dengue, omegaV
// alone for zika with aegypti; a rate the disease does not take stays -999.
struct TemperatureRates {
  double omegaV = -999;
  double prob_c = -999;
  double prob_b = -999;
};

// The rates at temperature T; pure, no message.
TemperatureRates temperature_rates(DiseaseKind disease, SpeciesKind species, double T);

// Stores the rates the disease takes from the temperature, then makes the
// zika-aegypti omegaV test.
void apply_temperature_rates(DiseaseKind disease, SpeciesKind species, const TemperatureRates& rates,
                             DiseaseParams& params, Diagnostics& diag);

// Rates at the evaluation day's temperature T; changes nothing for chik and
// for zika with albopictus.
void update_disease_rates(DiseaseKind disease, SpeciesKind species, double T, DiseaseParams& params,
                          Diagnostics& diag);
