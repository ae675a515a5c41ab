// The probabilities are counts over the iteration count: the same exact
// season lengths and month-start R0 values the mean and the monthly means take.
#include "season/season_extras.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/run/region_totals.h"
#include "common/run/run_setup.h"

void count_R0_above(const std::array<double, 12>& month_R0, std::array<int, 12>& above) {
  for (int m = 0; m < 12; ++m) above[m] += month_R0[m] > 1.0 ? 1 : 0;
}

double quantile_type7(const std::vector<double>& sorted, double p) {
  const double h = static_cast<double>(sorted.size() - 1) * p;
  const double j = std::floor(h);
  const auto k = static_cast<std::size_t>(j);
  if (k + 1 >= sorted.size()) return sorted[k];
  return sorted[k] + (h - j) * (sorted[k + 1] - sorted[k]);
}

void append_season_distribution(std::string& line, const std::vector<double>& lengths,
                                const std::array<int, 12>& R0_above, const std::array<double, 12>& mean_R0) {
  const double n = static_cast<double>(lengths.size());
  const auto with_season = std::count_if(lengths.begin(), lengths.end(), [](double d) { return d > 0; });
  append_value_line(line, "%.4f\t", static_cast<double>(with_season) / n);
  std::vector<double> sorted = lengths;
  std::sort(sorted.begin(), sorted.end());
  for (double p : season_quantiles) append_value_line(line, "%.1f\t", quantile_type7(sorted, p));
  for (int m = 0; m < 12; ++m) {
    const double share = std::isnan(mean_R0[m]) ? std::numeric_limits<double>::quiet_NaN() : R0_above[m] / n;
    append_value_line(line, m < 11 ? "%.4f\t" : "%.4f\n", share);
  }
}

void append_fixed_season_distribution(std::string& line, double value) {
  append_value_line(line, "%.4f\t", value);
  for (std::size_t q = 0; q < season_quantiles.size(); ++q) append_value_line(line, "%.1f\t", value);
  for (int m = 0; m < 12; ++m) append_value_line(line, m < 11 ? "%.4f\t" : "%.4f\n", value);
}

std::vector<unsigned char> season_levels(const std::vector<double>& lengths) {
  std::vector<unsigned char> levels(lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) levels[i] = season_level(lengths[i]);
  return levels;
}
