// The basic reproduction number R0 of one model evaluation, defined here so
// that the evaluation loops inline it, and its factors over a double or lanes.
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
// or lanes of doubles (common/model/lanes.h) for the month starts' lanes and
// tables, in calculate_R0_day's grouping: identical inputs give identical
// bits (the month-batch tests hold the lanes to it).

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

// R0 of one evaluation, (h * s) * v in R0_of's grouping; makes the dengue ps
// test before and the three R0 tests after, appending their lines to diag.
// Inline: every evaluation runs it. Its arithmetic is written out here, not
// through the templates above: the literal and the tabled evaluation inline
// it in different places, and which NaN a product of two NaNs keeps (a sign
// that reaches the output as "-nan") follows the order the compiler gives
// the operands there; routed through the templates, the two copies kept
// different NaNs in the sanitizer build. The month starts in lanes never
// keep a NaN (their probes leave it to this function).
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
