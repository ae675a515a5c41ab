// Window sums by running additions, and the means from them, against
// calculate_meanTemp_day, bit for bit.
#include "common/model/window_sums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(WindowSums, EveryMeanMatchesTheMeanOfEachDay) {
  // Values of every magnitude and sign, negative zeros among them, so that any
  // change in the order of additions shows in the last bits.
  DailyTemps temps;
  for (int t = 0; t < days_in_year; ++t) {
    temps[t] = (t % 11 == 0) ? -0.0 : std::ldexp(((t * 7919) % 1000) / 999.0 - 0.3, (t * 13) % 40 - 20);
  }
  std::vector<int> windows;
  for (int w = -2; w <= 400; ++w) windows.push_back(w);
  const WindowLengths lengths = window_lengths(windows);
  EXPECT_EQ(lengths.longest, 365);
  EXPECT_FALSE(lengths.used[0]);
  WindowSums sums;
  fill_window_sums(temps, lengths, sums);
  for (const int w : windows) {
    const double* row = window_sum_row(sums, lengths, w);
    ASSERT_EQ(row == nullptr, w <= 0) << w;
    if (row == nullptr) continue;
    for (int d = 0; d < days_in_year; ++d) {
      ASSERT_TRUE(same_bits(window_mean(row, w, d), calculate_meanTemp_day(temps, d, w)))
          << "window " << w << " day " << d;
    }
  }
}

TEST(WindowSums, OnlyTheUsedLengthsHaveRows) {
  DailyTemps temps;
  for (int t = 0; t < days_in_year; ++t) temps[t] = 10 + 0.1 * t;
  const WindowLengths lengths = window_lengths({7, 0, -4, 1000, 7, 30});
  WindowSums sums;
  fill_window_sums(temps, lengths, sums);
  for (int w = -1; w <= 400; ++w) {
    EXPECT_EQ(window_sum_row(sums, lengths, w) != nullptr, w == 7 || w == 30 || w >= 365) << w;
  }
  EXPECT_TRUE(
      same_bits(window_mean(window_sum_row(sums, lengths, 1000), 1000, 3), calculate_meanTemp_day(temps, 3, 1000)));
}

// Both tables on a year with negative zeros, NaN and infinite days, every
// column and windows of -3 to 400 days: each mean is calculate_meanTemp_day's,
// a window without a row (0 days or fewer) being 0 / window as there.
TEST(WindowSums, EveryDayAndMonthStartAsTheWindowMean) {
  DailyTemps temps;
  for (int t = 0; t < days_in_year; ++t) temps[t] = std::sin(t * 0.37) * 17.3 + 1e-3 * t;
  temps[10] = -0.0;
  temps[0] = -0.0;
  DailyTemps odd = temps;
  odd[200] = std::numeric_limits<double>::quiet_NaN();
  odd[300] = std::numeric_limits<double>::infinity();
  odd[333] = std::numeric_limits<double>::quiet_NaN();  // the day before 1 December
  std::vector<int> windows;
  for (int w = -3; w <= 400; ++w) windows.push_back(w);
  const WindowLengths lengths = window_lengths(windows);
  for (const WindowDays days : {WindowDays::every_day, WindowDays::month_starts}) {
    for (const DailyTemps* year : {&temps, &odd}) {
      WindowSums sums(days);
      fill_window_sums(*year, lengths, sums);
      for (int column = 0; column < window_columns(days); ++column) {
        const int day = days == WindowDays::every_day ? column : MonthStart[column];
        for (const int window : windows) {
          const double* row = window_sum_row(sums, lengths, window);
          const double want = calculate_meanTemp_day(*year, day, window);
          const double got = row != nullptr ? window_mean(row, window, column) : 0.0 / window;
          ASSERT_TRUE(same_bits(got, want)) << "day " << day << " window " << window;
        }
      }
    }
  }
}

// A month-start table holds rows only for the lengths in use, like the other.
TEST(WindowSums, MonthStartRowsOnlyForTheUsedLengths) {
  DailyTemps temps;
  for (int t = 0; t < days_in_year; ++t) temps[t] = 10 + 0.1 * t;
  const WindowLengths lengths = window_lengths({7, 30, 1000});
  WindowSums sums(WindowDays::month_starts);
  fill_window_sums(temps, lengths, sums);
  for (int w = -1; w <= 400; ++w) {
    EXPECT_EQ(window_sum_row(sums, lengths, w) != nullptr, w == 7 || w == 30 || w >= 365) << w;
  }
  EXPECT_TRUE(same_bits(window_mean(window_sum_row(sums, lengths, 30), 30, 11), calculate_meanTemp_day(temps, 334, 30)));
}
