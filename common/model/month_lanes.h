// The month-start evaluations four months at a time (AVX2) or two (SSE2): an
// operation on lanes of doubles is the IEEE operation on each lane (the bits
// of the scalar one, common/model/lanes.h), so each value takes the
// operations, order and types of the one-at-a-time evaluation. exp stays
// libm's, called month by month. Both programs evaluate their month starts
// this way (common/model/month_batch); an iteration whose values would print
// a line is left to the one-at-a-time evaluation, which prints them in order.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "common/model/evaluation.h"
#include "common/model/lanes.h"
#include "common/model/temperature.h"

using MonthValues = std::array<double, months_in_year>;

// Each value's sign and exponent bits, plus one: below 0x800 exactly when it
// is +0 or positive and finite, so that no test of check_density or check_R0
// prints for it. An OR of probes with no bit of 0x1800 means all were; -0.0
// passes the tests but not the probe, and is left to the plain path.
constexpr std::uint64_t probe_out_of_range = 0x1800;
template <typename V>
inline __attribute__((always_inline)) LaneBits<V> lane_probe(V x) {
  LaneBits<V> bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits >> 52) + 1;
}
template <typename V>
inline __attribute__((always_inline)) bool probes_in_range(LaneBits<V> seen) {
  std::uint64_t all = 0;
  for (int k = 0; k < lane_count<V>; ++k) all |= seen[k];
  return (all & probe_out_of_range) == 0;
}

// Dengue takes omegaV, prob_c and prob_b from each day's temperature, zika
// with aegypti only omegaV; chik and zika with albopictus keep the draws.
enum class RateSource { dengue, omegaV_by_month, drawn };

// What a cell fixes for the month-start evaluations of all its iterations,
// from its day tables on the month-start days.
struct MonthFactors {
  // False when a value that is the same in every iteration (d, k, muV, the
  // zika omegaV) fails its test, or a month keeps the carried muV: the cell's
  // month starts are then evaluated one evaluation at a time throughout.
  bool silent = false;
  bool with_R0 = false;  // population above 10
  // Where R0's disease rates come from; the month's own are used as
  // apply_temperature_rates sets them, the iteration's draws otherwise.
  RateSource source = RateSource::drawn;
  MonthValues kh{};  // k times the human bite fraction
  MonthValues muV{};
  MonthValues prob_c_kh{};  // prob_c * kh (dengue)
  MonthValues prob_b{};     // (dengue)
  MonthValues survival{};   // survival_of(omegaV, muV) (dengue, zika with aegypti)
};

void prepare_month_factors(const CellInputs& cell, const DayTables& tables, MonthFactors& out);

// What evaluate_month_lanes reads and writes for one iteration, its single
// values already in every lane.
template <typename V>
struct LaneInputs {
  V one;
  V scale;                    // the density scale (albopictus)
  V population;
  V period;                   // infectious_period
  V ps;
  V prob_c;
  V prob_b;
  V omegaV;
  const MonthFactors* t;
  const double* month_scale;  // the scale of each month (aegypti)
  const double* e;            // exp of the iteration's density arguments, by month
  double* density;            // the iteration's values by month
  double* R0;
};

// The single values of an iteration in every lane.
template <typename V>
inline __attribute__((always_inline)) LaneInputs<V> lane_inputs(const MonthFactors& t, double scale,
                                                                double population, const DiseaseParams& p) {
  return LaneInputs<V>{splat_lanes<V>(1),           splat_lanes<V>(scale),  splat_lanes<V>(population),
                       splat_lanes<V>(p.infectious_period), splat_lanes<V>(p.ps), splat_lanes<V>(p.prob_c),
                       splat_lanes<V>(p.prob_b),     splat_lanes<V>(p.omegaV), &t,
                       nullptr,                      nullptr,                nullptr,
                       nullptr};
}

// Density and R0 of months m to m + lanes - 1 by density_of_exp and R0's
// factors, as logistic_function_density_day and calculate_R0_day take them; returns
// their probes. Without R0 (10 or fewer people) the R0 values are 0.
template <typename V, RateSource source, bool with_R0, bool scale_by_month>
inline __attribute__((always_inline)) LaneBits<V> evaluate_month_lanes(const LaneInputs<V>& in, int m) {
  const MonthFactors& t = *in.t;
  const V scale = scale_by_month ? load_lanes<V>(in.month_scale + m) : in.scale;
  const V density = density_of_exp(scale, load_lanes<V>(in.e + m));
  store_lanes(in.density + m, density);
  if (!with_R0) {
    store_lanes(in.R0 + m, in.one - in.one);
    return lane_probe(density);
  }
  const V kh = load_lanes<V>(t.kh.data() + m);
  const V muV = load_lanes<V>(t.muV.data() + m);
  const bool dengue = source == RateSource::dengue;
  const V prob_c_kh = dengue ? load_lanes<V>(t.prob_c_kh.data() + m) : in.prob_c * kh;
  const V h = host_to_vector(prob_c_kh, in.period, density, in.population);
  const V s = source == RateSource::drawn ? survival_of(in.omegaV, muV) : load_lanes<V>(t.survival.data() + m);
  const V v = dengue ? vector_to_host(load_lanes<V>(t.prob_b.data() + m), in.ps * kh, muV)
                     : vector_to_host(in.prob_b, kh, muV);
  const V R0 = R0_of(h, s, v);
  store_lanes(in.R0 + m, R0);
  return lane_probe(density) | lane_probe(R0);
}

// True when the ps test of calculate_R0_day would print for these draws.
inline bool ps_test_prints(const CellInputs& cell, const DiseaseParams& p) {
  return cell.disease == DiseaseKind::deng && (p.ps < 0 || p.ps > 1);
}
