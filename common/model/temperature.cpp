// The order of every addition here fixes the last bits of the results.
#include "common/model/temperature.h"

void from_monthly_to_daily_Temp(const std::array<double, months_in_year>& monthly, DailyTemps& daily) {
  constexpr int anchor = 14;  // the 15th of each month carries its mean
  for (int m = 0; m < months_in_year - 1; ++m) {
    const int n = month_days[m];
    const double step = (monthly[m + 1] - monthly[m]) / n;
    for (int j = 0; j < n; ++j) daily[anchor + MonthStart[m] + j] = monthly[m] + step * j;
  }
  const double step = (monthly[0] - monthly[11]) / 31;
  for (int j = 0; j <= 16; ++j) daily[348 + j] = monthly[11] + step * j;
  for (int j = 17; j <= 30; ++j) daily[j - 17] = monthly[11] + step * j;
}

double calculate_meanTemp_day(const DailyTemps& daily, int day, int window) {
  if (window > days_in_year) window = days_in_year;
  double sum = 0.0;
  // A window of 0 days or fewer adds nothing: 0/0 is NaN, 0/negative is zero.
  if (window > 0 && day >= window) {
    for (int t = day; t > day - window; --t) sum += daily[t];
  } else if (window > 0) {
    for (int t = day; t >= 0; --t) sum += daily[t];
    // The rest of the window comes from the end of the year: window - day - 1 days.
    for (int t = days_in_year - 1; t > days_in_year - 1 - (window - day - 1); --t) sum += daily[t];
  }
  return sum / window;
}
