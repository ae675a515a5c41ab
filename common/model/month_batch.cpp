// The months of an iteration do not depend on one another, so they go four
// or two at a time, and an iteration's between the exp calls of the next.
// Every function over lanes is written once as a template and inlined into
// one kernel per instruction set: SSE2 pairs (the baseline) and AVX2 quads
// (target("avx2"), reached only where lanes_have_avx2() holds). Both give
// every value the same operations in the same order: the same bits.
// No AVX value crosses a call: every lane helper is inlined into its kernel.
// GCC reports its ABI note on them at the end of the file, so it stays off.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "common/model/month_batch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Adds months m to m + lanes - 1 of an iteration's samples, divided by the
// iteration count, to the means; a cell of 10 or fewer people sets its R0
// means to 0.
template <typename V, bool with_R0>
inline __attribute__((always_inline)) void add_lanes_to_means(const double* density, const double* R0, V count,
                                                               int m, MonthlySeries& density_series,
                                                               MonthlySeries& R0_series) {
  double* density_mean = density_series.mean.data() + m;
  store_lanes(density_mean, load_lanes<V>(density_mean) + load_lanes<V>(density + m) / count);
  double* R0_mean = R0_series.mean.data() + m;
  store_lanes(R0_mean, with_R0 ? load_lanes<V>(R0_mean) + load_lanes<V>(R0 + m) / count : splat_lanes<V>(0.0));
}

// The iteration's window means, or those of a window of 0 days or fewer in
// `fewer` (0 / window: NaN or zero, as calculate_meanTemp_day gives).
const double* window_means_of(const MonthTables& t, const IterationPlan& plan, int i, MonthValues& fewer) {
  if (plan.slot[i] >= 0) return t.means[plan.slot[i]].data();
  fewer.fill(0.0 / plan.inputs[i].window_days);
  return fewer.data();
}

// Iteration i's evaluations go lane group by lane group between the exp calls
// of iteration i + 1 (for aegypti after them, with the extended divisions of
// its scales beside them), together with the additions of iteration i - 1 to
// the means, so that the divisions run while exp does.
template <typename V, RateSource source, bool with_R0, bool scale_by_month, bool with_means>
inline __attribute__((always_inline)) int evaluate_from(const CellInputs& cell, const MonthTables& t,
                                                        const IterationPlan& plan,
                                                        const std::vector<DiseaseParams>& draws, int first,
                                                        MonthlySeries& density, MonthlySeries& R0) {
  constexpr int lanes = lane_count<V>;
  const int n = static_cast<int>(draws.size());
  alignas(32) std::array<MonthValues, 2> e;
  // The aegypti scales (density_scale_of_day: an extended division each),
  // formed one beside each exp call of the iteration before.
  alignas(32) std::array<MonthValues, 2> scale;
  alignas(32) MonthValues density_row;
  MonthValues fewer;
  {
    // The exp arguments by logistic_exponent, as logistic_function_density_day forms them.
    const double* mean = window_means_of(t, plan, first, fewer);
    const double slope = plan.inputs[first].logistic[0];
    const double midpoint = plan.inputs[first].logistic[1];
    for (int m = 0; m < months_in_year; ++m) e[first & 1][m] = std::exp(logistic_exponent(slope, mean[m], midpoint));
    if (scale_by_month) {
      const double alpha = plan.inputs[first].density_alpha;
      for (int m = 0; m < months_in_year; ++m) {
        scale[first & 1][m] = density_scale_quotient(t.occurrence_prob, alpha, t.denominator[m]);
      }
    }
  }
  const V count = splat_lanes<V>(n);
  for (int i = first; i < n; ++i) {
    const int now = i & 1;
    const int next = now ^ 1;
    // The last iteration computes its own exps again, unused.
    const int j = std::min(i + 1, n - 1);
    const double* next_mean = window_means_of(t, plan, j, fewer);
    const V next_slope = splat_lanes<V>(plan.inputs[j].logistic[0]);
    const V next_midpoint = splat_lanes<V>(plan.inputs[j].logistic[1]);
    const double next_alpha = plan.inputs[j].density_alpha;
    const DiseaseParams& p = draws[i];
    LaneInputs<V> in = lane_inputs<V>(t.factors, scale_by_month ? 0.0 : t.iteration_scale[i], cell.population, p);
    in.month_scale = scale_by_month ? scale[now].data() : nullptr;
    in.e = e[now].data();
    // Without the means (brinmoor) the densities are only a step to R0: kept
    // in one row that stays in the first-level cache.
    in.density = with_means ? density.samples[i].data() : density_row.data();
    in.R0 = R0.samples[i].data();
    // The previous iteration, taken, or the current one's rows while there is none.
    const int previous = i > first ? i - 1 : i;
    const double* previous_density = with_means ? density.samples[previous].data() : nullptr;
    const double* previous_R0 = with_means ? R0.samples[previous].data() : nullptr;
    LaneBits<V> seen{};
    if (scale_by_month) {
      // The next iteration's exps and extended divisions in a row, then this
      // one's lanes: the calls leave no lane value to save and restore, and
      // the divisions run beside the exps.
      alignas(32) MonthValues y;
      for (int m = 0; m < months_in_year; m += lanes) {
        store_lanes(y.data() + m, logistic_exponent(next_slope, load_lanes<V>(next_mean + m), next_midpoint));
      }
      for (int m = 0; m < months_in_year; ++m) {
        e[next][m] = std::exp(y[m]);
        scale[next][m] = density_scale_quotient(t.occurrence_prob, next_alpha, t.denominator[m]);
      }
    }
    for (int m = 0; m < months_in_year; m += lanes) {
      if (!scale_by_month) {
        // A lane group's exps of the next iteration, then this one's lanes.
        const V y = logistic_exponent(next_slope, load_lanes<V>(next_mean + m), next_midpoint);
        for (int k = 0; k < lanes; ++k) e[next][m + k] = std::exp(y[k]);
      }
      seen |= evaluate_month_lanes<V, source, with_R0, scale_by_month>(in, m);
      if (with_means && i > first) add_lanes_to_means<V, with_R0>(previous_density, previous_R0, count, m, density, R0);
    }
    if ((with_R0 && ps_test_prints(cell, p)) || !probes_in_range<V>(seen)) return i;
  }
  if (with_means) {
    for (int m = 0; m < months_in_year; m += lanes) {
      add_lanes_to_means<V, with_R0>(density.samples[n - 1].data(), R0.samples[n - 1].data(), count, m, density, R0);
    }
  }
  return n;
}

// The kernels of one lane type, by rate source, R0 and means.
template <typename V, bool scale_by_month>
inline __attribute__((always_inline)) int evaluate_from_dispatch(const CellInputs& cell, const MonthTables& t,
                                                                 const IterationPlan& plan,
                                                                 const std::vector<DiseaseParams>& draws, int first,
                                                                 MonthlySeries& density, MonthlySeries& R0,
                                                                 MonthMeans means) {
  if (means == MonthMeans::left) {
    // Without the means only cells with R0 are asked for (brinmoor's).
    if (!t.with_R0) return first;
    switch (t.factors.source) {
      case RateSource::dengue:
        return evaluate_from<V, RateSource::dengue, true, scale_by_month, false>(cell, t, plan, draws, first, density,
                                                                                 R0);
      case RateSource::omegaV_by_month:
        return evaluate_from<V, RateSource::omegaV_by_month, true, scale_by_month, false>(cell, t, plan, draws, first,
                                                                                          density, R0);
      case RateSource::drawn:
        break;
    }
    return evaluate_from<V, RateSource::drawn, true, scale_by_month, false>(cell, t, plan, draws, first, density, R0);
  }
  if (!t.with_R0) {
    return evaluate_from<V, RateSource::drawn, false, scale_by_month, true>(cell, t, plan, draws, first, density, R0);
  }
  switch (t.factors.source) {
    case RateSource::dengue:
      return evaluate_from<V, RateSource::dengue, true, scale_by_month, true>(cell, t, plan, draws, first, density, R0);
    case RateSource::omegaV_by_month:
      return evaluate_from<V, RateSource::omegaV_by_month, true, scale_by_month, true>(cell, t, plan, draws, first,
                                                                                       density, R0);
    case RateSource::drawn:
      break;
  }
  return evaluate_from<V, RateSource::drawn, true, scale_by_month, true>(cell, t, plan, draws, first, density, R0);
}

int evaluate_from_sse2(const CellInputs& cell, const MonthTables& t, const IterationPlan& plan,
                       const std::vector<DiseaseParams>& draws, int first, MonthlySeries& density, MonthlySeries& R0,
                       MonthMeans means) {
  if (cell.species == SpeciesKind::aegypti) {
    return evaluate_from_dispatch<Pair, true>(cell, t, plan, draws, first, density, R0, means);
  }
  return evaluate_from_dispatch<Pair, false>(cell, t, plan, draws, first, density, R0, means);
}

__attribute__((target("avx2"))) int evaluate_from_avx2(const CellInputs& cell, const MonthTables& t,
                                                       const IterationPlan& plan,
                                                       const std::vector<DiseaseParams>& draws, int first,
                                                       MonthlySeries& density, MonthlySeries& R0, MonthMeans means) {
  if (cell.species == SpeciesKind::aegypti) {
    return evaluate_from_dispatch<Quad, true>(cell, t, plan, draws, first, density, R0, means);
  }
  return evaluate_from_dispatch<Quad, false>(cell, t, plan, draws, first, density, R0, means);
}

// add_sample_means in lanes; false, with `mean` as it was, where a sample is NaN.
template <typename V>
inline __attribute__((always_inline)) bool add_sample_means_lanes(const std::vector<MonthValues>& samples,
                                                                  MonthValues& mean) {
  LaneBits<V> nan{};
  for (const MonthValues& row : samples) {
    for (int m = 0; m < months_in_year; m += lane_count<V>) {
      const V x = load_lanes<V>(row.data() + m);
      nan |= reinterpret_cast<LaneBits<V>>(x != x);
    }
  }
  for (int k = 0; k < lane_count<V>; ++k) {
    if (nan[k] != 0) return false;
  }
  const V count = splat_lanes<V>(static_cast<int>(samples.size()));
  for (int m = 0; m < months_in_year; m += lane_count<V>) {
    V sum = load_lanes<V>(mean.data() + m);
    for (const MonthValues& row : samples) sum = sum + load_lanes<V>(row.data() + m) / count;
    store_lanes(mean.data() + m, sum);
  }
  return true;
}

bool add_sample_means_sse2(const std::vector<MonthValues>& samples, MonthValues& mean) {
  return add_sample_means_lanes<Pair>(samples, mean);
}

__attribute__((target("avx2"))) bool add_sample_means_avx2(const std::vector<MonthValues>& samples,
                                                           MonthValues& mean) {
  return add_sample_means_lanes<Quad>(samples, mean);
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
      }
      slot = slot_of_length[w];
    }
    plan.slot.push_back(slot);
  }
  plan.windows = window_lengths(plan.lengths);
  plan.inputs = std::move(inputs);
  return plan;
}

void prepare_month_tables(const CellInputs& cell, const DayTables& tables, const WindowSums& sums,
                          const IterationPlan& plan, MonthTables& out) {
  prepare_month_factors(cell, tables, out.factors);
  out.with_R0 = out.factors.with_R0;
  out.batched = out.factors.silent;
  if (!out.batched) return;
  out.means.resize(plan.lengths.size());
  const bool every_day = sums.days == WindowDays::every_day;
  for (std::size_t slot = 0; slot < plan.lengths.size(); ++slot) {
    const int w = plan.lengths[slot];
    const double* row = window_sum_row(sums, plan.windows, w);
    for (int m = 0; m < months_in_year; ++m) out.means[slot][m] = window_mean(row, w, every_day ? MonthStart[m] : m);
  }
  // The density scales: density_scale_of_day; the albopictus one is the
  // same on every day.
  const std::size_t n = plan.inputs.size();
  if (cell.species == SpeciesKind::albopictus) {
    out.iteration_scale.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      out.iteration_scale[i] = density_scale_of_day(cell, tables, plan.inputs[i].density_alpha, MonthStart[0]);
    }
  } else {
    // density_scale_of_day's operands; the batch forms its quotients.
    out.occurrence_prob = cell.occurrence_prob;
    for (int m = 0; m < months_in_year; ++m) out.denominator[m] = tables.denominator[MonthStart[m]];
  }
}

int evaluate_months_from(const CellInputs& cell, const MonthTables& t, const IterationPlan& plan,
                         const std::vector<DiseaseParams>& draws, int first, MonthlySeries& density,
                         MonthlySeries& R0, MonthMeans means) {
  if (first >= static_cast<int>(draws.size())) return first;
  // The tables are sized by the plan: draws for other iterations go the plain way.
  if (draws.size() != plan.inputs.size() || !t.batched) return first;
  if (!t.pairs_only && lanes_have_avx2()) return evaluate_from_avx2(cell, t, plan, draws, first, density, R0, means);
  return evaluate_from_sse2(cell, t, plan, draws, first, density, R0, means);
}

void evaluate_months_taken(const CellInputs& cell, const MonthTables& t, const IterationPlan& plan,
                           const std::vector<DiseaseParams>& draws, MonthlySeries& R0, std::vector<char>& taken) {
  const int n = static_cast<int>(draws.size());
  taken.assign(draws.size(), 0);
  if (!t.batched) return;
  R0.samples.resize(draws.size());
  MonthlySeries density;  // not written without the means
  int misses = 0;
  for (int i = 0; i < n && misses < 8; ++misses) {
    const int end = evaluate_months_from(cell, t, plan, draws, i, density, R0, MonthMeans::left);
    for (int k = i; k < end; ++k) taken[k] = 1;
    i = end + 1;
  }
}

__attribute__((noinline)) void add_month_row(MonthValues& mean, const MonthValues& row, int count) {
  for (int m = 0; m < months_in_year; ++m) mean[m] += row[m] / count;
}

void add_sample_means(const std::vector<MonthValues>& samples, MonthValues& mean) {
  if (samples.empty()) return;
  const bool added = lanes_have_avx2() ? add_sample_means_avx2(samples, mean) : add_sample_means_sse2(samples, mean);
  if (added) return;
  for (const MonthValues& row : samples) add_month_row(mean, row, static_cast<int>(samples.size()));
}
