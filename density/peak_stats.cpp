// A NaN mean never compares greater, so it is never the peak.
#include "density/peak_stats.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "common/model/lanes.h"

// Splits a cell's peak statistics into work that needs only that cell and a step that depends on
// earlier ones. pending_peaks does the first part without any carried month.
// resolve_peak_statistics must then run cell after cell, since a series without its own peak
// reuses the index its last peak left in PeakMonths. Both stages rely on the index staying
// untouched when no mean exceeds -999.0.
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

// Two months side by side, in the lanes of GCC's vector extension: the width
// of an SSE2 register, so that each operation is one instruction (wider
// vectors without AVX were split by the compiler into spilled halves). No
// clones chosen by an ifunc resolver: a resolver runs while the dynamic
// loader relocates the program, before a sanitizer's runtime is up.
using Lanes = double __attribute__((vector_size(16)));
constexpr int pairs = 6;  // the twelve months

}  // namespace

// Shapes: samples[i][m], i < n, m < 12, as six pairs of months. Each lane is
// one month's own sum of (x - mean)^2, its terms added in iteration order as
// peak_deviations adds the peak month's: the same subtractions,
// multiplications and additions (the build contracts none into a fused
// multiply-add), hence the same bits. Each sum waits for its previous
// addition, so both series go through one loop: twelve independent sums keep
// the adder busy where six would leave it waiting. The sums stay in
// registers, the means are read from memory.
MonthSquares month_squares(const MonthlySeries& density, const MonthlySeries& R0, int n) {
  Lanes density_mean[pairs], R0_mean[pairs];
  std::memcpy(density_mean, density.mean.data(), sizeof density_mean);
  std::memcpy(R0_mean, R0.mean.data(), sizeof R0_mean);
  Lanes density_sum[pairs] = {}, R0_sum[pairs] = {};
  for (int i = 0; i < n; ++i) {
    const double* x = density.samples[static_cast<std::size_t>(i)].data();
    const double* r = R0.samples[static_cast<std::size_t>(i)].data();
#pragma GCC unroll 6
    for (int k = 0; k < pairs; ++k) {
      Lanes v, w;
      std::memcpy(&v, x + 2 * k, sizeof v);
      std::memcpy(&w, r + 2 * k, sizeof w);
      const Lanes d = v - density_mean[k];
      const Lanes e = w - R0_mean[k];
      density_sum[k] += d * d;
      R0_sum[k] += e * e;
    }
  }
  MonthSquares out;
  std::memcpy(out.density.data(), density_sum, sizeof density_sum);
  std::memcpy(out.R0.data(), R0_sum, sizeof R0_sum);
  return out;
}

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
    // The peak value here is the unbeaten floor, so samples that are all 1.0 give a deviation of
    // 1000.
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

PendingPeaks pending_peaks(const MonthlySeries& density, const MonthlySeries& R0, int iteration_count,
                           const MonthSquares& squares) {
  int density_month = -1;
  int R0_month = -1;
  find_peak_month(density.mean, density_month);
  find_peak_month(R0.mean, R0_month);
  // Without an own peak the deviations are around the floor, not a mean.
  if (density_month < 0 || R0_month < 0) return pending_peaks(density, R0, iteration_count);
  // The peak value is the peak month's mean, around which its sum was taken.
  PendingPeaks p;
  p.pending = true;
  p.density.own = true;
  p.density.month = density_month;
  p.density.deviation = std::sqrt(squares.density[density_month] / iteration_count);
  p.R0.own = true;
  p.R0.month = R0_month;
  p.R0.deviation = std::sqrt(squares.R0[R0_month] / iteration_count);
  return p;
}

double resolve_peak(const PendingPeak& pending, int& peak) {
  if (pending.own) {
    peak = pending.month;
    return pending.deviation;
  }
  // The carried index stays as it was; one outside 0 to 11 reads entry 0, matching the fallback in
  // peak_deviation.
  return pending.around_floor[peak >= 0 && peak < 12 ? peak : 0];
}

int resolve_peak_statistics(const PendingPeaks& pending, PeakMonths& peaks, PeakDeviations& out,
                            Diagnostics& diag) {
  out.density = resolve_peak(pending.density, peaks.density);
  out.R0 = resolve_peak(pending.R0, peaks.R0);
  // Checked after both calls, so peaks and out are already updated when 1 is returned.
  if (std::isnan(out.R0) || std::isnan(out.density)) {
    append_diagnostic(diag, "error: the standard deviation is negative or NaN\n");
    return 1;
  }
  return 0;
}
