// The basic reproduction number R0 of one model evaluation, defined here so
// that the evaluation loops inline it. Its arithmetic is written once, over a
// double or lanes of doubles (common/model/lanes.h), for the one-at-a-time
// evaluation and the month starts in lanes alike.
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

// R0 = (h * s) * v from three factors, each written once here over a double
// or lanes of doubles (common/model/lanes.h), so that every path, one
// evaluation at a time or month starts in lanes, takes the same operations in
// the same grouping: identical inputs give identical bits. The callers form
// the operands in one order too (prob_c_kh, then h, s and v): which NaN a
// product of two NaNs keeps follows the order its operands are defined in.

// The host-to-vector factor h, prob_c_kh = prob_c * kh and kh = k times the
// human bite fraction.
template <typename V>
inline __attribute__((always_inline)) V host_to_vector(V prob_c_kh, V infectious_period, V density, V population) {
  return (prob_c_kh * infectious_period) * (density / population);
}

// The survival s of the extrinsic incubation.
template <typename V>
inline __attribute__((always_inline)) V survival_of(V omegaV, V muV) {
  return omegaV / (muV + omegaV);
}

// The vector-to-host factor v; bites = ps * kh for dengue, kh otherwise.
template <typename V>
inline __attribute__((always_inline)) V vector_to_host(V prob_b, V bites, V muV) {
  return (prob_b * bites) / muV;
}

template <typename V>
inline __attribute__((always_inline)) V R0_of(V h, V s, V v) {
  return (h * s) * v;
}

// R0 of one evaluation from its factors; makes the dengue ps test before and
// the three R0 tests after, appending their lines to diag. Inline: every
// evaluation runs it.
inline double calculate_R0_day(DiseaseKind disease, double k, double muV, double human_bite_fraction,
                        const DiseaseParams& p, double density, double population, Diagnostics& diag) {
  const bool dengue = disease == DiseaseKind::deng;
  const double kh = k * human_bite_fraction;
  if (dengue && (p.ps < 0 || p.ps > 1)) {
    append_diagnostic(diag, "error: proportion of symptomatic infections, ps, negative or greater than 1\n");
  }
  const double prob_c_kh = p.prob_c * kh;
  const double h = host_to_vector(prob_c_kh, p.infectious_period, density, population);
  const double s = survival_of(p.omegaV, muV);
  const double v = dengue ? vector_to_host(p.prob_b, p.ps * kh, muV) : vector_to_host(p.prob_b, kh, muV);
  const double R0 = R0_of(h, s, v);
  check_R0(R0, diag);
  return R0;
}
