// Peak-month statistics of the density program: the month whose mean is
// largest, and the deviation of that month's samples around that mean.
#pragma once

#include <array>
#include <vector>

// One series: its twelve monthly means and its samples [month][iteration].
struct MonthlySeries {
  std::array<double, 12> mean{};
  std::array<std::vector<double>, 12> samples;
};

// Peak month indices, -999 until a cell has a mean above the floor; they live
// for the whole run.
struct PeakMonths {
  int density = -999;
  int R0 = -999;
};

// Updates `peak` to the earliest month with the largest mean above -999.0
// and returns that mean, or -999.0 when no month exceeds the floor.
double find_peak_month(const std::array<double, 12>& mean, int& peak);

// Population deviation of the peak month's samples around the peak value.
// An index still at -999 takes month 0's samples as the stand-in.
double peak_deviation(const MonthlySeries& series, int peak, double peak_value, int iteration_count);

struct PeakDeviations {
  double density = 0;
  double R0 = 0;
};

// Both deviations of a suitable cell. Returns 1 after
// "error: the standard deviation is negative or NaN\n" when either is NaN.
int peak_statistics(const MonthlySeries& density, const MonthlySeries& R0, int iteration_count,
                    PeakMonths& peaks, PeakDeviations& out);
