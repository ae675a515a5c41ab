// The basic reproduction number R0 of one model evaluation, defined here so
// that the evaluation loops inline it.
#pragma once

#include <cmath>

#include "common/model/disease_params.h"
#include "common/text/diagnostics.h"
#include "common/text/options.h"

// The three R0 tests, in their order.
inline void check_R0(double R0, Diagnostics& diag) {
  if (R0 < 0) append_diagnostic(diag, "error: negative R0\n");
  if (std::isinf(R0)) append_diagnostic(diag, "error: infinite R0\n");
  if (std::isnan(R0)) append_diagnostic(diag, "error: nan R0\n");
}

// R0 = (h * s) * v with the host-to-vector, survival and vector-to-host
// factors, in a fixed grouping so that both programs get identical bits from
// identical inputs; makes the dengue ps test before and the three R0 tests
// after, appending their lines to diag. Inline: every evaluation runs it.
inline double calculate_R0_day(DiseaseKind disease, double k, double muV, double human_bite_fraction,
                        const DiseaseParams& p, double density, double population, Diagnostics& diag) {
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
