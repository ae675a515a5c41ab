// The months of an iteration do not depend on one another, so they go two by
// two, and an iteration's between the exp calls of the next.
#include "density/month_batch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Adds months m and m + 1 of an iteration's samples, divided by the iteration
// count, to the means; a cell of 10 or fewer people sets its R0 means to 0.
template <bool with_R0>
inline void add_pair_to_means(const double* density, const double* R0, Pair count, int m,
                              MonthlySeries& density_series, MonthlySeries& R0_series) {
  double* density_mean = density_series.mean.data() + m;
  store_pair(density_mean, load_pair(density_mean) + load_pair(density + m) / count);
  double* R0_mean = R0_series.mean.data() + m;
  store_pair(R0_mean, with_R0 ? load_pair(R0_mean) + load_pair(R0 + m) / count : splat(0.0));
}

// The iteration's window means, or those of a window of 0 days or fewer in
// `fewer` (0 / window: NaN or zero, as calculate_meanTemp_day gives).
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
    PairInputs in = pair_inputs(t.factors, scale_by_month ? 0.0 : t.iteration_scale[i], cell.population, p);
    in.month_scale = scale_by_month ? t.month_scale[i].data() : nullptr;
    in.e = e[now].data();
    in.density = density.samples[i].data();
    in.R0 = R0.samples[i].data();
    const Pair count = splat(n);
    // The previous iteration, taken, or the current one's rows while there is none.
    const int previous = i > first ? i - 1 : i;
    const double* previous_density = density.samples[previous].data();
    const double* previous_R0 = R0.samples[previous].data();
    PairBits seen = {0, 0};
    for (int m = 0; m < months_in_year; m += 2) {
      const Pair y = next_slope * (load_pair(next_mean + m) - next_midpoint);
      e[next][m] = std::exp(y[0]);
      e[next][m + 1] = std::exp(y[1]);
      seen |= evaluate_month_pair<source, with_R0, scale_by_month>(in, m);
      if (i > first) add_pair_to_means<with_R0>(previous_density, previous_R0, count, m, density, R0);
    }
    if ((with_R0 && ps_test_prints(cell, p)) || !probes_in_range(seen)) return i;
  }
  for (int m = 0; m < months_in_year; m += 2) {
    add_pair_to_means<with_R0>(density.samples[n - 1].data(), R0.samples[n - 1].data(), splat(n), m, density, R0);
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
  switch (t.factors.source) {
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
  for (std::size_t slot = 0; slot < plan.lengths.size(); ++slot) {
    const int w = plan.lengths[slot];
    const double* row = window_sum_row(sums, plan.windows, w);
    for (int m = 0; m < months_in_year; m += 2) store_pair(out.means[slot].data() + m, window_mean_pair(row, w, m));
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
    out.month_scale.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      for (int m = 0; m < months_in_year; ++m) {
        out.month_scale[i][m] = density_scale_of_day(cell, tables, plan.inputs[i].density_alpha, MonthStart[m]);
      }
    }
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
