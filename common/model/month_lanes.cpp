// The per-cell factors of the month-start evaluations in lanes.
#include "common/model/month_lanes.h"

namespace {

// The tests that read only a month's own temperature, and the carried muV
// (which the pairs do not follow): true when none of them would print.
bool month_values_silent(const CellInputs& cell, const DayTables& tables, bool with_R0) {
  for (const int t : MonthStart) {
    const double d = tables.d[t];
    if (cell.species == SpeciesKind::aegypti && (d < 0 || d > 1)) return false;
    if (!with_R0) continue;
    const double k = tables.k[t];
    const double omegaV = tables.rates[t].omegaV;
    if (tables.muV_kept[t] || tables.muV[t] < 0 || k < 0 || k > 1) return false;
    if (cell.disease == DiseaseKind::zika && cell.species == SpeciesKind::aegypti && (omegaV < 0 || omegaV > 1)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void prepare_month_factors(const CellInputs& cell, const DayTables& tables, MonthFactors& out) {
  out.with_R0 = !(cell.population <= 10);
  out.silent = month_values_silent(cell, tables, out.with_R0);
  if (!out.silent) return;
  const bool zika_aegypti = cell.disease == DiseaseKind::zika && cell.species == SpeciesKind::aegypti;
  out.source = cell.disease == DiseaseKind::deng ? RateSource::dengue
               : zika_aegypti                       ? RateSource::omegaV_by_month
                                                    : RateSource::drawn;
  const double bite_fraction = human_bite_fraction(cell.species);
  for (int m = 0; m < months_in_year; ++m) {
    const int t = MonthStart[m];
    out.kh[m] = tables.k[t] * bite_fraction;
    out.muV[m] = tables.muV[t];
    const TemperatureRates& rates = tables.rates[t];
    out.prob_c_kh[m] = rates.prob_c * out.kh[m];
    out.prob_b[m] = rates.prob_b;
    out.survival[m] = survival_of(rates.omegaV, out.muV[m]);
  }
}
