// The shares count the same stored R0 samples the monthly means sum.
#include "density/density_extras.h"

#include <array>
#include <cmath>
#include <limits>

#include "common/run/run_setup.h"

namespace {

// Shapes: samples[i][m], i < n, m < 12. The twelve months' sums run side by
// side over the iterations (a row of twelve at a time, which the compiler
// takes in vector lanes: each lane is one month's own additions, in
// iteration order as peak_deviation adds the peak month's, so each deviation
// has its bits). The AVX2 clone, chosen at run time on a processor that has
// it, takes four lanes at a time with the same subtractions, multiplications
// and additions (AVX2 brings no fused multiply-add), hence the same bits.
__attribute__((target_clones("avx2", "default")))
std::array<double, 12> squared_deviations(const MonthlySeries& series, int n) {
  const std::array<double, 12> mean = series.mean;
  std::array<double, 12> sum{};
  for (int i = 0; i < n; ++i) {
    const std::array<double, 12>& x = series.samples[static_cast<std::size_t>(i)];
    for (int m = 0; m < 12; ++m) sum[m] += (x[m] - mean[m]) * (x[m] - mean[m]);
  }
  return sum;
}

// The iterations whose R0 on each month's first day is above 1.
__attribute__((target_clones("avx2", "default")))
std::array<int, 12> above_one(const MonthlySeries& R0, int n) {
  std::array<int, 12> above{};
  for (int i = 0; i < n; ++i) {
    const std::array<double, 12>& r = R0.samples[static_cast<std::size_t>(i)];
    for (int m = 0; m < 12; ++m) above[m] += r[m] > 1.0 ? 1 : 0;
  }
  return above;
}

}  // namespace

void append_density_distribution(std::string& line, const MonthlySeries& density, const MonthlySeries& R0, int n) {
  const std::array<int, 12> above = above_one(R0, n);
  for (int m = 0; m < 12; ++m) {
    const double share =
        std::isnan(R0.mean[m]) ? std::numeric_limits<double>::quiet_NaN() : above[m] / static_cast<double>(n);
    append_fixed(line, share, 4, '\t');
  }
  const std::array<double, 12> density_sum = squared_deviations(density, n);
  const std::array<double, 12> R0_sum = squared_deviations(R0, n);
  for (int m = 0; m < 12; ++m) append_fixed(line, std::sqrt(density_sum[m] / n), 6, '\t');
  for (int m = 0; m < 12; ++m) append_fixed(line, std::sqrt(R0_sum[m] / n), 6, m < 11 ? '\t' : '\n');
}

void append_fixed_density_distribution(std::string& line, double value) {
  for (int m = 0; m < 12; ++m) append_fixed(line, value, 4, '\t');
  for (int k = 0; k < 24; ++k) append_fixed(line, value, 6, k < 23 ? '\t' : '\n');
}
