// calverin's opt-in distribution line (ARBO_DISTRIBUTIONS), from the monthly
// samples the cell already keeps for its peak-month deviations.
#pragma once

#include <string>

#include "density/peak_stats.h"

// 36 tab-separated columns: P(R0 > 1 on the first day of month m) for
// m = 1..12 ("%.4f", "nan" for a month whose mean R0 is NaN), then the
// deviation of the density in each month and that of R0 in each month
// ("%lf", as the deviation files), from the squares of month_squares: each
// around its month's mean with the bits peak_deviation gives for the peak
// month.
void append_density_distribution(std::string& line, const MonthlySeries& R0, const MonthSquares& squares,
                                 int iteration_count);

// The line of a simulated cell and its pending peaks, both from one pass
// over the samples (pending_peaks from the line's sums).
PendingPeaks append_density_distribution(std::string& line, const MonthlySeries& density, const MonthlySeries& R0,
                                         int iteration_count);

// The line of a cell that is not simulated: every column `value` (NaN or 0).
void append_fixed_density_distribution(std::string& line, double value);
