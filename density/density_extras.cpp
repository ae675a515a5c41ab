// The shares count the same stored R0 samples the monthly means sum.
#include "density/density_extras.h"

#include <cmath>
#include <limits>

#include "common/run/run_setup.h"

void append_density_distribution(std::string& line, const MonthlySeries& density, const MonthlySeries& R0, int n) {
  for (int m = 0; m < 12; ++m) {
    int above = 0;
    for (int i = 0; i < n; ++i) above += R0.samples[static_cast<std::size_t>(i)][m] > 1.0 ? 1 : 0;
    const double share =
        std::isnan(R0.mean[m]) ? std::numeric_limits<double>::quiet_NaN() : above / static_cast<double>(n);
    append_value_line(line, "%.4f\t", share);
  }
  for (const MonthlySeries* series : {&density, &R0}) {
    for (int m = 0; m < 12; ++m) {
      const bool last = series == &R0 && m == 11;
      append_value_line(line, last ? "%lf\n" : "%lf\t", peak_deviation(*series, m, series->mean[m], n));
    }
  }
}

void append_fixed_density_distribution(std::string& line, double value) {
  for (int m = 0; m < 12; ++m) append_value_line(line, "%.4f\t", value);
  for (int k = 0; k < 24; ++k) append_value_line(line, k < 23 ? "%lf\t" : "%lf\n", value);
}
