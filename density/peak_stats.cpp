// A NaN mean never compares greater, so it is never the peak.
#include "density/peak_stats.h"

#include <cmath>
#include <cstdio>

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

double peak_deviation(const MonthlySeries& series, int peak, double peak_value, int iteration_count) {
  const std::vector<double>& samples = series.samples[peak >= 0 && peak < 12 ? peak : 0];
  double sum = 0.0;
  for (int i = 0; i < iteration_count; ++i) sum += (samples[i] - peak_value) * (samples[i] - peak_value);
  return std::sqrt(sum / iteration_count);
}

int peak_statistics(const MonthlySeries& density, const MonthlySeries& R0, int iteration_count,
                    PeakMonths& peaks, PeakDeviations& out) {
  const double density_peak = find_peak_month(density.mean, peaks.density);
  const double R0_peak = find_peak_month(R0.mean, peaks.R0);
  out.density = peak_deviation(density, peaks.density, density_peak, iteration_count);
  out.R0 = peak_deviation(R0, peaks.R0, R0_peak, iteration_count);
  if (std::isnan(out.R0) || std::isnan(out.density)) {
    std::fputs("error: the standard deviation is negative or NaN\n", stderr);
    return 1;
  }
  return 0;
}
