// The 365-day calendar, daily temperatures from monthly means, and window means.
#pragma once

#include <array>

constexpr int days_in_year = 365;
constexpr int months_in_year = 12;

constexpr std::array<int, months_in_year> month_days = {31, 28, 31, 30, 31, 30,
                                                         31, 31, 30, 31, 30, 31};
// Index of each month's first day in a 0-based day count.
constexpr std::array<int, months_in_year> MonthStart = {0,   31,  59,  90,  120, 151,
                                                         181, 212, 243, 273, 304, 334};

using DailyTemps = std::array<double, days_in_year>;  // index 0 = 1 January

// Linear interpolation between mid-month anchors (the 15th), December
// wrapping into the next January. Writes every day exactly once.
void from_monthly_to_daily_Temp(const std::array<double, months_in_year>& monthly, DailyTemps& daily);

// Mean over the window of `window` days that ends with `day`, counted back
// over 1 January into December. A window of 0 gives NaN, a negative one adds
// nothing; a window longer than the year is taken as the whole year.
double calculate_meanTemp_day(const DailyTemps& daily, int day, int window);

// The sums calculate_meanTemp_day forms for every window ending on `day`:
// sums[w] for a w-day window (1 to 365), in its order of additions (the day,
// then back over 1 January into December), so that each length's sum is the
// previous one plus one more day. sums[0] is 0.
using DayWindowSums = std::array<double, days_in_year + 1>;
void window_sums_ending_on(const DailyTemps& daily, int day, DayWindowSums& sums);

// calculate_meanTemp_day(daily, day, window) from the sums of that day: the
// same bits for every window, 0 or fewer and beyond the year included.
inline double window_mean_from_sums(const DayWindowSums& sums, int window) {
  if (window > days_in_year) window = days_in_year;
  // A window of 0 days or fewer adds nothing: 0/0 is NaN, 0/negative is zero.
  if (window <= 0) return 0.0 / window;
  return sums[window] / window;
}
