// Peak-month statistics of the density program: the month whose mean is
// largest, and the deviation of that month's samples around that mean.
#pragma once

#include <array>
#include <vector>

#include "common/model/month_batch.h"
#include "common/run/carried_state.h"
#include "common/run/cell_result.h"
#include "common/text/diagnostics.h"

// Updates `peak` to the earliest month with the largest mean above -999.0
// and returns that mean, or -999.0 when no month exceeds the floor.
double find_peak_month(const std::array<double, 12>& mean, int& peak);

// Population deviation of the peak month's samples around the peak value.
// An index still at -999 takes month 0's samples as the stand-in.
double peak_deviation(const MonthlySeries& series, int peak, double peak_value, int iteration_count);

// What a cell can settle alone: its own peak and deviation, or, without one,
// the deviation for every index earlier cells may have left.
PendingPeak pending_peak(const MonthlySeries& series, int iteration_count);

// pending_peak of both series of a cell, in one pass over the samples when
// both have their own peak.
PendingPeaks pending_peaks(const MonthlySeries& density, const MonthlySeries& R0, int iteration_count);

// Each month's sum of the squared deviations of its samples around its own
// mean, for both series: the distribution line's deviations, and the peak
// deviations' sums for a cell that has its own peaks.
struct MonthSquares {
  std::array<double, 12> density{};
  std::array<double, 12> R0{};
};

// The sums, each in iteration order as peak_deviation takes the peak month's.
MonthSquares month_squares(const MonthlySeries& density, const MonthlySeries& R0, int iteration_count);

// pending_peaks from the sums at hand: the same bits without a pass of its
// own over the samples for a cell with both peaks of its own.
PendingPeaks pending_peaks(const MonthlySeries& density, const MonthlySeries& R0, int iteration_count,
                           const MonthSquares& squares);

// The deviation of a pending peak given the carried index, which it updates.
double resolve_peak(const PendingPeak& pending, int& peak);

struct PeakDeviations {
  double density = 0;
  double R0 = 0;
};

// Both deviations of a suitable cell from its pending peaks, in cell order.
// Returns 1 after appending "error: the standard deviation is negative or
// NaN\n" when either is NaN.
int resolve_peak_statistics(const PendingPeaks& pending, PeakMonths& peaks, PeakDeviations& out,
                            Diagnostics& diag);

