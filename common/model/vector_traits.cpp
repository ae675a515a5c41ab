// Trait formulas in the grouping they are fitted in; T in degrees Celsius.
#include "common/model/vector_traits.h"

#include <cmath>

double biting_rate(SpeciesKind species, double T) {
  if (species == SpeciesKind::albopictus) return ((0.0043 * T) + 0.0943) * 0.5;
  return (0.0043 * T) + 0.0943;
}

double mortality_rate(SpeciesKind species, double T, double current) {
  if (mortality_keeps_current(species, T)) return current;
  if (species == SpeciesKind::aegypti) {
    if (T < 22) return 1 / (std::exp((T * 0.72) - 3.05) + 1.22) + 0.196;
    return 1 / (std::exp(51.4 - (T * 1.3)) + 1.14) + 0.192;  // also a NaN T
  }
  if (T < 15) return 1 / (std::exp((T * 0.576) - 4.04) + 1.1) + 0.12;
  if (T < 26.3) return ((T * T) * 0.000339 - (0.0189 * T)) + 0.336;
  return 1 / (std::exp(32.2 - (T * 0.92)) + 1.065) + 0.0747;
}

bool mortality_keeps_current(SpeciesKind species, double T) {
  // The albopictus ranges (below 15, 15 to 26.3, from 26.3 on) leave out only NaN.
  return species == SpeciesKind::albopictus && std::isnan(T);
}

double oviposition_rate(double T) {
  // 1/298 (25 degrees in kelvin), 1/447.2, 15725/1.987 and 1756481/1.987.
  const double TK = T + 273.15;
  const double r = 1 / TK;
  const double e1 = std::exp((0.003355704697986577 - r) * 7913.940613990941);
  const double e2 = std::exp((0.0022361359570661895 - r) * 883986.4116758932);
  return (((TK * 0.294) / 298) * e1) / (e2 + 1);
}

double gonotrophic_cycle_length(SpeciesKind species, double T) {
  if (species == SpeciesKind::albopictus) return ((T * T) * 0.046 - (T * 2.77)) + 45.3;
  return 1 / oviposition_rate(T);
}

