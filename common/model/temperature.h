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
