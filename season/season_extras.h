// brinmoor's opt-in per-cell extras, from the values its iterations already
// compute for the mean and the deviation: the distribution line
// (ARBO_DISTRIBUTIONS) and each iteration's season level for the region
// totals (ARBO_REGIONS).
#pragma once

#include <array>
#include <string>
#include <vector>

// Adds 1 for each month whose first-day R0 of this iteration is above 1.
void count_R0_above(const std::array<double, 12>& month_R0, std::array<int, 12>& above);

// Type 7 quantile (R's default, numpy's "linear") of sorted values, n >= 1:
// h = (n - 1) p, j = floor(h), then x[j] + (h - j) (x[j + 1] - x[j]), or
// x[j] when j is the last index.
double quantile_type7(const std::vector<double>& sorted, double p);

// The same for the five quantiles below from unsorted season lengths, by
// counting: a season length is -9999 or a whole number from 0 to 365, and the
// values at the sorted positions come from the counts of each; the same
// values as quantile_type7 of the sorted lengths, without the sort. Lengths
// of any other value (none the scan makes) go through the sort.
std::array<double, 5> season_quantile_values(const std::vector<double>& lengths);

// The quantiles the distribution line gives, in its order.
constexpr std::array<double, 5> season_quantiles = {0.05, 0.25, 0.50, 0.75, 0.95};

// A simulated cell's line, 18 tab-separated columns: P(season > 0), the five
// season-length quantiles, then P(R0 > 1 on the first day of month m) for
// m = 1..12 ("nan" for a month whose mean R0 is NaN); "%.4f" for the
// probabilities, "%.1f" for the days.
void append_season_distribution(std::string& line, const std::vector<double>& lengths,
                                const std::array<int, 12>& R0_above, const std::array<double, 12>& mean_R0);

// The line of a cell that is not simulated: every column `value` (NaN or 0)
// in its column's format.
void append_fixed_season_distribution(std::string& line, double value);

// season_level of each iteration's length.
std::vector<unsigned char> season_levels(const std::vector<double>& lengths);
