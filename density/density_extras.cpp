// The shares count the same stored R0 samples the monthly means sum.
#include "density/density_extras.h"

#include <array>
#include <cmath>
#include <limits>

#include "common/run/run_setup.h"

// Shapes: samples[i][m], i < n, m < 12. The twelve months' sums run side by
// side over the iterations, each month's terms added in iteration order as
// peak_deviation adds the peak month's, so each deviation is its bits.
void append_density_distribution(std::string& line, const MonthlySeries& density, const MonthlySeries& R0, int n) {
  std::array<int, 12> above{};
  std::array<double, 12> density_sum{}, R0_sum{};
  for (int i = 0; i < n; ++i) {
    const std::array<double, 12>& d = density.samples[static_cast<std::size_t>(i)];
    const std::array<double, 12>& r = R0.samples[static_cast<std::size_t>(i)];
    for (int m = 0; m < 12; ++m) {
      above[m] += r[m] > 1.0 ? 1 : 0;
      density_sum[m] += (d[m] - density.mean[m]) * (d[m] - density.mean[m]);
      R0_sum[m] += (r[m] - R0.mean[m]) * (r[m] - R0.mean[m]);
    }
  }
  for (int m = 0; m < 12; ++m) {
    const double share =
        std::isnan(R0.mean[m]) ? std::numeric_limits<double>::quiet_NaN() : above[m] / static_cast<double>(n);
    append_fixed(line, share, 4, '\t');
  }
  for (int m = 0; m < 12; ++m) append_fixed(line, std::sqrt(density_sum[m] / n), 6, '\t');
  for (int m = 0; m < 12; ++m) append_fixed(line, std::sqrt(R0_sum[m] / n), 6, m < 11 ? '\t' : '\n');
}

void append_fixed_density_distribution(std::string& line, double value) {
  for (int m = 0; m < 12; ++m) append_fixed(line, value, 4, '\t');
  for (int k = 0; k < 24; ++k) append_fixed(line, value, 6, k < 23 ? '\t' : '\n');
}
