// A NaN mean never compares greater, so it is never the peak.
#include "density/peak_stats.h"

#include <cmath>
#include <cstddef>

#include "common/model/lanes.h"

double find_peak_month(const std::array<double, 12>& mean, int& peak) {
  double best = -999.0;
  for (int m = 0; m < 12; ++m) {
    if (mean[m] > best) {
      best = mean[m];
      peak = m;
    }
  }
  return best;
}

namespace {

// The deviations of n series (one or two) around their peak values: one pass
// over the iterations, each series' sum taken in iteration order as for it
// alone, side by side so that the second costs no second pass.
template <std::size_t n>
void peak_deviations(const MonthlySeries* const (&series)[n], const int (&peak)[n], const double (&value)[n],
                     int iteration_count, double (&out)[n]) {
  int month[n];
  double sum[n];
  for (std::size_t k = 0; k < n; ++k) {
    month[k] = peak[k] >= 0 && peak[k] < 12 ? peak[k] : 0;
    sum[k] = 0.0;
  }
  if constexpr (n == 2) {
    // The two sums side by side in one value that stays in a register (as an
    // array the compiler kept them in memory, each addition waiting on the
    // store of the one before); each lane adds as the loop below does. Which
    // NaN an addition of two keeps does not matter: a NaN deviation stops
    // the run without being printed.
    Pair pair_sum = {sum[0], sum[1]};
    const Pair pair_value = {value[0], value[1]};
    const MonthValues* first = series[0]->samples.data();
    const MonthValues* second = series[1]->samples.data();
    for (int i = 0; i < iteration_count; ++i) {
      const Pair d = Pair{first[i][month[0]], second[i][month[1]]} - pair_value;
      pair_sum = pair_sum + d * d;
    }
    sum[0] = pair_sum[0];
    sum[1] = pair_sum[1];
  } else {
    for (int i = 0; i < iteration_count; ++i) {
      for (std::size_t k = 0; k < n; ++k) {
        const double x = series[k]->samples[i][month[k]];
        sum[k] += (x - value[k]) * (x - value[k]);
      }
    }
  }
  for (std::size_t k = 0; k < n; ++k) out[k] = std::sqrt(sum[k] / iteration_count);
}

}  // namespace

double peak_deviation(const MonthlySeries& series, int peak, double peak_value, int iteration_count) {
  double out[1];
  peak_deviations<1>({&series}, {peak}, {peak_value}, iteration_count, out);
  return out[0];
}

PendingPeak pending_peak(const MonthlySeries& series, int iteration_count) {
  PendingPeak p;
  int month = -1;  // stays -1 when no mean passes the floor
  const double best = find_peak_month(series.mean, month);
  if (month >= 0) {
    p.own = true;
    p.month = month;
    p.deviation = peak_deviation(series, month, best, iteration_count);
  } else {
    for (int m = 0; m < 12; ++m) p.around_floor[m] = peak_deviation(series, m, -999.0, iteration_count);
  }
  return p;
}

PendingPeaks pending_peaks(const MonthlySeries& density, const MonthlySeries& R0, int iteration_count) {
  PendingPeaks p;
  p.pending = true;
  int density_month = -1;
  int R0_month = -1;
  const double density_best = find_peak_month(density.mean, density_month);
  const double R0_best = find_peak_month(R0.mean, R0_month);
  if (density_month < 0 || R0_month < 0) {
    p.density = pending_peak(density, iteration_count);
    p.R0 = pending_peak(R0, iteration_count);
    return p;
  }
  double deviations[2];
  peak_deviations<2>({&density, &R0}, {density_month, R0_month}, {density_best, R0_best}, iteration_count,
                     deviations);
  p.density.own = true;
  p.density.month = density_month;
  p.density.deviation = deviations[0];
  p.R0.own = true;
  p.R0.month = R0_month;
  p.R0.deviation = deviations[1];
  return p;
}

double resolve_peak(const PendingPeak& pending, int& peak) {
  if (pending.own) {
    peak = pending.month;
    return pending.deviation;
  }
  return pending.around_floor[peak >= 0 && peak < 12 ? peak : 0];
}

int resolve_peak_statistics(const PendingPeaks& pending, PeakMonths& peaks, PeakDeviations& out,
                            Diagnostics& diag) {
  out.density = resolve_peak(pending.density, peaks.density);
  out.R0 = resolve_peak(pending.R0, peaks.R0);
  if (std::isnan(out.R0) || std::isnan(out.density)) {
    append_diagnostic(diag, "error: the standard deviation is negative or NaN\n");
    return 1;
  }
  return 0;
}
