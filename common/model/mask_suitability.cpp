// Suitability mask: muV is carried from month to month, so an albopictus NaN
// month keeps the previous month's rate (or the starting -9999).
#include "common/model/mask_suitability.h"

#include "common/model/vector_traits.h"

double mask_suitability(SpeciesKind species, const std::array<double, 12>& monthly_temps, double covariate3,
                        Diagnostics& diag) {
  if (!(covariate3 > 200)) return 0;
  double muV = -9999;
  for (const double T : monthly_temps) {
    muV = mortality_rate(species, T, muV);
    const double cycle = gonotrophic_cycle_length(species, T);
    if (muV < 0) append_diagnostic(diag, "error mask_suitability: mortality rate negative\n");
    if (cycle < 0) append_diagnostic(diag, "error mask_suitability: length of the gonotrophic cycle negative\n");
    if (cycle < 1 / muV) return 1;
  }
  return 0;
}
