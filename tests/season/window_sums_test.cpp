// Window sums by running additions, and the means from them, against
// calculate_meanTemp_day, bit for bit.
#include "season/window_sums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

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
