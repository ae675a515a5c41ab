// The tabled evaluation of one whole day for tests: the window means of a
// length by the model's own calculate_meanTemp_day, and the density of a day
// from the cell's tables, composed of the programs' own pieces.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "common/model/evaluation.h"

// Row w (1 to 365) holds the means of the w-day windows ending on each day,
// filled on first use.
struct WindowMeans {
  std::vector<double> rows = std::vector<double>((days_in_year + 1) * days_in_year);
  std::array<bool, days_in_year + 1> ready{};
};

// The w-day window means by day, or nullptr for a window of 0 days or fewer
// (the day's mean is then computed on the spot); windows beyond the year are the year.
inline const double* window_means(WindowMeans& means, const DailyTemps& temps, int window) {
  if (window <= 0) return nullptr;
  const int w = std::min(window, days_in_year);
  double* row = &means.rows[static_cast<std::size_t>(w) * days_in_year];
  if (!means.ready[w]) {
    for (int t = 0; t < days_in_year; ++t) row[t] = calculate_meanTemp_day(temps, t, w);
    means.ready[w] = true;
  }
  return row;
}

// Density scale, window mean and density of a day, with the d and density tests.
inline double tabled_density(const CellInputs& cell, const DayTables& tables, const IterationInputs& it,
                             const double* means, int day, Diagnostics& diag) {
  return evaluate_density_with(cell, tables, it, density_scale_of_day(cell, tables, it.density_alpha, day),
                               day_mean_temperature(cell, it, means, day), day, diag);
}
