// The month-start evaluations two months at a time: an operation on a pair of
// doubles is the IEEE operation on each lane (the bits of the scalar one;
// SSE2, the x86-64 baseline, has it), so each value takes the operations,
// order and types of the one-at-a-time evaluation. exp stays libm's, called
// month by month. Both programs evaluate their month starts this way; a month
// whose values would print a line is left to the one-at-a-time evaluation,
// which prints them in their order.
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
inline PairBits pair_probe(Pair x) {
  PairBits bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits >> 52) + 1;
}
inline bool probes_in_range(PairBits seen) { return ((seen[0] | seen[1]) & probe_out_of_range) == 0; }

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
  MonthValues survival{};   // omegaV / (muV + omegaV) (dengue, zika with aegypti)
};

void prepare_month_factors(const CellInputs& cell, const DayTables& tables, MonthFactors& out);

// What evaluate_month_pair reads and writes for one iteration, its single
// values already on both lanes.
struct PairInputs {
  Pair one;
  Pair scale;                 // the density scale (albopictus)
  Pair population;
  Pair period;                // infectious_period
  Pair ps;
  Pair prob_c;
  Pair prob_b;
  Pair omegaV;
  const MonthFactors* t;
  const double* month_scale;  // the scale of each month (aegypti)
  const double* e;            // exp of the iteration's density arguments, by month
  double* density;            // the iteration's values by month
  double* R0;
};

// The single values of an iteration on both lanes.
inline PairInputs pair_inputs(const MonthFactors& t, double scale, double population, const DiseaseParams& p) {
  return PairInputs{splat(1),      splat(scale),    splat(population), splat(p.infectious_period),
                    splat(p.ps),   splat(p.prob_c), splat(p.prob_b),   splat(p.omegaV),
                    &t,            nullptr,         nullptr,           nullptr,
                    nullptr};
}

// Density and R0 of months m and m + 1 in the groupings of
// logistic_function_density_day and calculate_R0_day; returns their probes.
// Without R0 (10 or fewer people) the R0 values are 0.
template <RateSource source, bool with_R0, bool scale_by_month>
inline PairBits evaluate_month_pair(const PairInputs& in, int m) {
  const MonthFactors& t = *in.t;
  const Pair scale = scale_by_month ? load_pair(in.month_scale + m) : in.scale;
  const Pair density = scale / (load_pair(in.e + m) + in.one);
  store_pair(in.density + m, density);
  if (!with_R0) {
    store_pair(in.R0 + m, in.one - in.one);
    return pair_probe(density);
  }
  const Pair kh = load_pair(t.kh.data() + m);
  const Pair muV = load_pair(t.muV.data() + m);
  const Pair c_kh = source == RateSource::dengue ? load_pair(t.prob_c_kh.data() + m) : in.prob_c * kh;
  const Pair h = (c_kh * in.period) * (density / in.population);
  const Pair s = source == RateSource::drawn ? in.omegaV / (muV + in.omegaV) : load_pair(t.survival.data() + m);
  const Pair v = source == RateSource::dengue ? (load_pair(t.prob_b.data() + m) * (in.ps * kh)) / muV
                                              : (in.prob_b * kh) / muV;
  const Pair R0 = (h * s) * v;
  store_pair(in.R0 + m, R0);
  return pair_probe(density) | pair_probe(R0);
}

// True when the ps test of calculate_R0_day would print for these draws.
inline bool ps_test_prints(const CellInputs& cell, const DiseaseParams& p) {
  return cell.disease == DiseaseKind::deng && (p.ps < 0 || p.ps > 1);
}
