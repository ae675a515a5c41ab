// Temperature-dependent traits of the two mosquito species and their range tests.
#pragma once

#include "common/text/diagnostics.h"
#include "common/text/options.h"

// Biting rate k per day.
double biting_rate(SpeciesKind species, double T);

// Mortality rate muV per day. An albopictus NaN temperature falls in no range
// and returns `current`, the caller's present value, unchanged.
double mortality_rate(SpeciesKind species, double T, double current);

// True when T falls in none of the species' mortality ranges (an albopictus
// NaN temperature), so that mortality_rate returns the caller's value.
bool mortality_keeps_current(SpeciesKind species, double T);

// Oviposition rate d of aegypti per day (Sharpe-Schoolfield, high-temperature term only).
double oviposition_rate(double T);

// Length of the gonotrophic cycle in days.
double gonotrophic_cycle_length(SpeciesKind species, double T);

// Share of bites taken on people.
inline double human_bite_fraction(SpeciesKind species) {
  return species == SpeciesKind::albopictus ? 0.6 : 0.88;
}

// Range tests of a model evaluation: each appends its line and nothing else.
inline void check_oviposition_rate(double d, Diagnostics& diag) {
  if (d < 0 || d > 1) append_diagnostic(diag, "error: oviposition rate, d, negative or greater than 1\n");
}
inline void check_mortality_rate(double muV, Diagnostics& diag) {
  if (muV < 0) append_diagnostic(diag, "error: mortality rate muV negative\n");
}
inline void check_biting_rate(double k, Diagnostics& diag) {
  if (k < 0 || k > 1) append_diagnostic(diag, "error: biting rate k negative or greater than 1\n");
}
