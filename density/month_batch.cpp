// The months of an iteration do not depend on one another, so they go two by
// two: an operation on a pair of doubles is the IEEE operation on each lane
// (the bits of the scalar one; SSE2, the x86-64 baseline, has it). exp stays
// libm's, called month by month.
#include "density/month_batch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The tests that read only a month's own temperature, and the carried muV
// (which the batch does not follow): true when none of them would print.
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

// Two months' doubles, or their bits.
using Pair = double __attribute__((vector_size(16)));
using PairBits = std::uint64_t __attribute__((vector_size(16)));

inline Pair load_pair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_pair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }
inline Pair splat(double x) { return Pair{x, x}; }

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

// What evaluate_pair reads and writes for one iteration, its single values
// already on both lanes (the exp calls between pairs leave no register kept).
struct PairInputs {
  Pair one;
  Pair scale;                 // the density scale (albopictus)
  Pair population;
  Pair count;                 // the iteration count
  Pair period;                // infectious_period
  Pair ps;
  Pair prob_c;
  Pair prob_b;
  Pair omegaV;
  const MonthTables* t;
  const double* month_scale;  // the scale of each month (aegypti)
  const double* e;            // exp of the iteration's arguments
  double* density;            // the iteration's sample rows
  double* R0;
};

// Density and R0 of months m and m + 1 in the groupings of
// logistic_function_density_day and calculate_R0_day; returns their probes.
template <RateSource source, bool with_R0, bool scale_by_month>
inline PairBits evaluate_pair(const PairInputs& in, int m) {
  const MonthTables& t = *in.t;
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

// Adds months m and m + 1 of an iteration's samples, divided by the iteration
// count, to the means; a cell of 10 or fewer people sets its R0 means to 0.
template <bool with_R0>
inline void add_pair_to_means(const double* density, const double* R0, const PairInputs& in, int m,
                              MonthlySeries& density_series, MonthlySeries& R0_series) {
  double* density_mean = density_series.mean.data() + m;
  store_pair(density_mean, load_pair(density_mean) + load_pair(density + m) / in.count);
  double* R0_mean = R0_series.mean.data() + m;
  store_pair(R0_mean, with_R0 ? load_pair(R0_mean) + load_pair(R0 + m) / in.count : in.one - in.one);
}

// The iteration's window means, or those of a window of 0 days or fewer in
// `fewer` (0 / window: NaN or zero, as window_mean_from_sums gives).
const double* window_means_of(const MonthTables& t, const IterationPlan& plan, int i, MonthValues& fewer) {
  if (plan.slot[i] >= 0) return t.means[plan.slot[i]].data();
  fewer.fill(0.0 / plan.inputs[i].window_days);
  return fewer.data();
}

// Iteration i's evaluations go pair of months by pair of months between the
// exp calls of iteration i + 1, together with the additions of iteration
// i - 1 to the means, so that the divisions run while exp does.
template <RateSource source, bool with_R0, bool scale_by_month>
int evaluate_from(const CellInputs& cell, const MonthTables& t, const IterationPlan& plan,
                  const std::vector<DiseaseParams>& draws, int first, MonthlySeries& density, MonthlySeries& R0) {
  const int n = static_cast<int>(draws.size());
  std::array<MonthValues, 2> e;
  MonthValues fewer;
  {
    // The exp arguments as logistic_function_density_day forms them.
    const double* mean = window_means_of(t, plan, first, fewer);
    const double slope = plan.inputs[first].logistic[0];
    const double midpoint = plan.inputs[first].logistic[1];
    for (int m = 0; m < months_in_year; ++m) e[first & 1][m] = std::exp((-slope) * (mean[m] - midpoint));
  }
  for (int i = first; i < n; ++i) {
    const int now = i & 1;
    const int next = now ^ 1;
    // The last iteration computes its own exps again, unused.
    const int j = std::min(i + 1, n - 1);
    const double* next_mean = window_means_of(t, plan, j, fewer);
    const Pair next_slope = splat(-plan.inputs[j].logistic[0]);
    const Pair next_midpoint = splat(plan.inputs[j].logistic[1]);
    const DiseaseParams& p = draws[i];
    const PairInputs in{splat(1),
                        splat(scale_by_month ? 0.0 : t.iteration_scale[i]),
                        splat(cell.population),
                        splat(n),
                        splat(p.infectious_period),
                        splat(p.ps),
                        splat(p.prob_c),
                        splat(p.prob_b),
                        splat(p.omegaV),
                        &t,
                        scale_by_month ? t.month_scale[i].data() : nullptr,
                        e[now].data(),
                        density.samples[i].data(),
                        R0.samples[i].data()};
    // The previous iteration, taken, or the current one's rows while there is none.
    const int previous = i > first ? i - 1 : i;
    const double* previous_density = density.samples[previous].data();
    const double* previous_R0 = R0.samples[previous].data();
    PairBits seen = {0, 0};
    for (int m = 0; m < months_in_year; m += 2) {
      const Pair y = next_slope * (load_pair(next_mean + m) - next_midpoint);
      e[next][m] = std::exp(y[0]);
      e[next][m + 1] = std::exp(y[1]);
      seen |= evaluate_pair<source, with_R0, scale_by_month>(in, m);
      if (i > first) add_pair_to_means<with_R0>(previous_density, previous_R0, in, m, density, R0);
    }
    const bool ps_test = with_R0 && cell.disease == DiseaseKind::deng && (draws[i].ps < 0 || draws[i].ps > 1);
    if (ps_test || ((seen[0] | seen[1]) & probe_out_of_range) != 0) return i;
  }
  PairInputs last{};
  last.one = splat(1);
  last.count = splat(n);
  for (int m = 0; m < months_in_year; m += 2) {
    add_pair_to_means<with_R0>(density.samples[n - 1].data(), R0.samples[n - 1].data(), last, m, density, R0);
  }
  return n;
}

template <bool scale_by_month>
int evaluate_from_dispatch(const CellInputs& cell, const MonthTables& t, const IterationPlan& plan,
                           const std::vector<DiseaseParams>& draws, int first, MonthlySeries& density,
                           MonthlySeries& R0) {
  if (!t.with_R0) {
    return evaluate_from<RateSource::drawn, false, scale_by_month>(cell, t, plan, draws, first, density, R0);
  }
  switch (t.source) {
    case RateSource::dengue:
      return evaluate_from<RateSource::dengue, true, scale_by_month>(cell, t, plan, draws, first, density, R0);
    case RateSource::omegaV_by_month:
      return evaluate_from<RateSource::omegaV_by_month, true, scale_by_month>(cell, t, plan, draws, first, density,
                                                                              R0);
    case RateSource::drawn:
      break;
  }
  return evaluate_from<RateSource::drawn, true, scale_by_month>(cell, t, plan, draws, first, density, R0);
}

}  // namespace

IterationPlan plan_iterations(std::vector<IterationInputs> inputs) {
  IterationPlan plan;
  std::array<int, days_in_year + 1> slot_of_length;
  slot_of_length.fill(-1);
  plan.slot.reserve(inputs.size());
  for (const IterationInputs& it : inputs) {
    int slot = -1;
    if (it.window_days > 0) {
      const int w = std::min(it.window_days, days_in_year);
      if (slot_of_length[w] < 0) {
        slot_of_length[w] = static_cast<int>(plan.lengths.size());
        plan.lengths.push_back(w);
        plan.longest = std::max(plan.longest, w);
      }
      slot = slot_of_length[w];
    }
    plan.slot.push_back(slot);
  }
  plan.inputs = std::move(inputs);
  return plan;
}

void fill_month_window_sums(const DailyTemps& temps, int longest, std::array<DayWindowSums, months_in_year>& sums) {
  // twice[365 + d - j] is day d - j, wrapping, for 0 <= j < 365: the w-th day
  // back from MonthStart[m] is twice[365 + MonthStart[m] + 1 - w].
  std::array<double, 2 * days_in_year> twice;
  std::copy(temps.begin(), temps.end(), twice.begin());
  std::copy(temps.begin(), temps.end(), twice.begin() + days_in_year);
  // Each pair of months sums in its own register, one day more per length.
  constexpr int pairs = months_in_year / 2;
  std::array<Pair, pairs> running;
  running.fill(splat(0.0));
  for (int m = 0; m < months_in_year; ++m) sums[m][0] = 0.0;
  for (int w = 1; w <= longest; ++w) {
    const double* back = twice.data() + days_in_year + 1 - w;
#pragma GCC unroll 6
    for (int q = 0; q < pairs; ++q) {
      const int m = 2 * q;
      running[q] += Pair{back[MonthStart[m]], back[MonthStart[m + 1]]};
      sums[m][w] = running[q][0];
      sums[m + 1][w] = running[q][1];
    }
  }
}

void prepare_month_tables(const CellInputs& cell, const DayTables& tables,
                          const std::array<DayWindowSums, months_in_year>& sums, const IterationPlan& plan,
                          MonthTables& out) {
  out.with_R0 = !(cell.population <= 10);
  out.batched = month_values_silent(cell, tables, out.with_R0);
  if (!out.batched) return;
  out.means.resize(plan.lengths.size());
  for (std::size_t slot = 0; slot < plan.lengths.size(); ++slot) {
    const int w = plan.lengths[slot];
    // window_mean_from_sums, two months at a time.
    for (int m = 0; m < months_in_year; m += 2) {
      store_pair(out.means[slot].data() + m, Pair{sums[m][w], sums[m + 1][w]} / splat(w));
    }
  }
  const double bite_fraction = human_bite_fraction(cell.species);
  const bool zika_aegypti = cell.disease == DiseaseKind::zika && cell.species == SpeciesKind::aegypti;
  out.source = cell.disease == DiseaseKind::deng ? RateSource::dengue
               : zika_aegypti                       ? RateSource::omegaV_by_month
                                                    : RateSource::drawn;
  // The density scales: density_scale_of_day; the albopictus one is the
  // same on every day.
  const std::size_t n = plan.inputs.size();
  if (cell.species == SpeciesKind::albopictus) {
    out.iteration_scale.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      out.iteration_scale[i] = density_scale_of_day(cell, tables, plan.inputs[i].density_alpha, MonthStart[0]);
    }
  } else {
    out.month_scale.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      for (int m = 0; m < months_in_year; ++m) {
        out.month_scale[i][m] = density_scale_of_day(cell, tables, plan.inputs[i].density_alpha, MonthStart[m]);
      }
    }
  }
  for (int m = 0; m < months_in_year; ++m) {
    const int t = MonthStart[m];
    out.kh[m] = tables.k[t] * bite_fraction;
    out.muV[m] = tables.muV[t];
    const TemperatureRates& rates = tables.rates[t];
    out.prob_c_kh[m] = rates.prob_c * out.kh[m];
    out.prob_b[m] = rates.prob_b;
    out.survival[m] = rates.omegaV / (out.muV[m] + rates.omegaV);
  }
}

int evaluate_months_from(const CellInputs& cell, const MonthTables& t, const IterationPlan& plan,
                         const std::vector<DiseaseParams>& draws, int first, MonthlySeries& density,
                         MonthlySeries& R0) {
  if (first >= static_cast<int>(draws.size())) return first;
  // The tables are sized by the plan: draws for other iterations go the plain way.
  if (draws.size() != plan.inputs.size()) return first;
  if (cell.species == SpeciesKind::aegypti) return evaluate_from_dispatch<true>(cell, t, plan, draws, first, density, R0);
  return evaluate_from_dispatch<false>(cell, t, plan, draws, first, density, R0);
}
