// Calendar, daily series from monthly means, and window means over the turn of the year.
#include "common/model/temperature.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();

using Monthly = std::array<double, months_in_year>;

// Irregular monthly means: steps of different signs and sizes, none exact in binary.
const Monthly irregular = {-3.7, 1.13, 8.41, 12.9, 17.77, 23.05, 27.3, 26.61, 20.2, 13.47, 6.03, -0.91};

// Expected value of day (MonthStart m + 14 + j) in the stated order: difference,
// divided by the month length, times j, then the month's mean added.
double interpolated(double from, double to, int n, int j) { return from + ((to - from) / n) * j; }

// A daily series whose values differ widely in magnitude and sign, so that
// any other order of additions changes the last bits of a window sum.
DailyTemps uneven_series() {
  DailyTemps t{};
  for (int i = 0; i < days_in_year; ++i) {
    t[i] = 15.0 + 11.0 * std::sin(i * 0.7) + 1.0 / (i + 3.0) + ((i % 5 == 0) ? 1.0e5 : 0.0);
  }
  return t;
}

// The window rule written out: w days ending with `day`, counted backwards,
// day 0 followed by day 364, added in that order to a sum starting at 0.
double window_sum(const DailyTemps& t, int day, int w) {
  double sum = 0.0;
  for (int i = 0; i < w; ++i) {
    int idx = day - i;
    if (idx < 0) idx += days_in_year;
    sum += t[idx];
  }
  return sum;
}

// The 365 days embedded between guard values: any read outside the series
// picks up a NaN and spoils the result.
struct GuardedSeries {
  std::array<double, 512> before;
  DailyTemps days;
  std::array<double, 512> after;
};

}  // namespace

TEST(Calendar, MonthLengthsAndStartsFormOneYear) {
  const std::array<int, 12> lengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const std::array<int, 12> starts = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  EXPECT_EQ(month_days, lengths);
  EXPECT_EQ(MonthStart, starts);
  EXPECT_EQ(days_in_year, 365);
  int sum = 0;
  for (int m = 0; m < 12; ++m) {
    EXPECT_EQ(MonthStart[m], sum) << "month " << m;
    sum += month_days[m];
  }
  EXPECT_EQ(sum, 365);
}

TEST(DailyFromMonthly, EqualMeansGiveThatValueOnEveryDay) {
  Monthly monthly;
  monthly.fill(17.3);
  DailyTemps daily;
  daily.fill(nan_value);
  from_monthly_to_daily_Temp(monthly, daily);
  for (int d = 0; d < days_in_year; ++d) EXPECT_EQ(daily[d], 17.3) << "day " << d;
}

TEST(DailyFromMonthly, JanuaryToFebruaryRisesLinearlyBetweenThe15ths) {
  Monthly monthly;
  monthly.fill(20.0);
  monthly[0] = 10.0;
  DailyTemps daily{};
  from_monthly_to_daily_Temp(monthly, daily);
  EXPECT_EQ(daily[14], 10.0);
  EXPECT_EQ(daily[15], 10.0 + (10.0 / 31) * 1);
  EXPECT_NEAR(daily[15], 10.322581, 5e-7);
  EXPECT_EQ(daily[44], 10.0 + (10.0 / 31) * 30);
  EXPECT_NEAR(daily[44], 19.677, 5e-4);
  EXPECT_EQ(daily[45], 20.0);
}

TEST(DailyFromMonthly, DecemberWrapsIntoTheNextJanuary) {
  Monthly monthly;
  monthly.fill(0.0);
  monthly[0] = 31.0;  // January
  monthly[11] = 0.0;  // December
  DailyTemps daily;
  daily.fill(nan_value);
  from_monthly_to_daily_Temp(monthly, daily);
  for (int j = 0; j <= 16; ++j) EXPECT_EQ(daily[348 + j], static_cast<double>(j)) << "day " << 348 + j;
  for (int j = 17; j <= 30; ++j) EXPECT_EQ(daily[j - 17], static_cast<double>(j)) << "day " << j - 17;
  EXPECT_EQ(daily[14], 31.0);
}

TEST(DailyFromMonthly, EveryDayFollowsTheStatedOrderOfOperations) {
  // The fixture only shows a wrong order if the two orders differ somewhere.
  bool orders_differ = false;
  for (int m = 0; m < 11 && !orders_differ; ++m) {
    for (int j = 0; j < month_days[m]; ++j) {
      const double other = irregular[m] + (irregular[m + 1] - irregular[m]) * j / month_days[m];
      if (other != interpolated(irregular[m], irregular[m + 1], month_days[m], j)) orders_differ = true;
    }
  }
  ASSERT_TRUE(orders_differ);

  DailyTemps daily;
  daily.fill(nan_value);
  from_monthly_to_daily_Temp(irregular, daily);

  std::array<double, days_in_year> expected;
  expected.fill(nan_value);
  for (int m = 0; m < 11; ++m) {
    for (int j = 0; j < month_days[m]; ++j) {
      expected[14 + MonthStart[m] + j] = interpolated(irregular[m], irregular[m + 1], month_days[m], j);
    }
  }
  for (int j = 0; j <= 16; ++j) expected[348 + j] = interpolated(irregular[11], irregular[0], 31, j);
  for (int j = 17; j <= 30; ++j) expected[j - 17] = interpolated(irregular[11], irregular[0], 31, j);

  for (int d = 0; d < days_in_year; ++d) {
    ASSERT_FALSE(std::isnan(expected[d])) << "day " << d;
    EXPECT_EQ(daily[d], expected[d]) << "day " << d;
  }
  for (int m = 0; m < 12; ++m) EXPECT_EQ(daily[MonthStart[m] + 14], irregular[m]) << "anchor of month " << m;
}

TEST(DailyFromMonthly, NanMonthSpoilsOnlyTheDaysItBounds) {
  Monthly monthly = irregular;
  monthly[5] = nan_value;  // June
  DailyTemps daily{};
  from_monthly_to_daily_Temp(monthly, daily);
  // The days after May's 15th up to July's 14th interpolate towards or from
  // June; May's anchor itself is left out (0 times a NaN step).
  for (int d = 0; d < days_in_year; ++d) {
    if (d == MonthStart[4] + 14) continue;
    const bool touched = d > MonthStart[4] + 14 && d < MonthStart[6] + 14;
    EXPECT_EQ(std::isnan(daily[d]), touched) << "day " << d;
  }
}

TEST(WindowMean, WindowOfOneIsTheDaysOwnValue) {
  const DailyTemps t = uneven_series();
  for (int d = 0; d < days_in_year; ++d) EXPECT_EQ(calculate_meanTemp_day(t, d, 1), t[d]) << "day " << d;
}

TEST(WindowMean, DayTwoWindowFiveAddsTwoOneZeroThen364And363) {
  DailyTemps t{};
  t[2] = 1.0e16;
  t[1] = 1.0;
  t[0] = 1.0;
  t[364] = -1.0e16;
  t[363] = 3.0;
  const double stated = ((((0.0 + t[2]) + t[1]) + t[0]) + t[364]) + t[363];
  const double ascending = ((((0.0 + t[0]) + t[1]) + t[2]) + t[363]) + t[364];
  ASSERT_NE(stated, ascending);  // the fixture tells the orders apart
  EXPECT_EQ(calculate_meanTemp_day(t, 2, 5), stated / 5);
}

TEST(WindowMean, EveryDayAndWindowAddsInTheWrapOrder) {
  const DailyTemps t = uneven_series();
  for (const int w : {2, 5, 17, 31, 60, 100, 200, 363, 364, 365}) {
    int mismatches = 0;
    std::ostringstream first;
    for (int d = 0; d < days_in_year; ++d) {
      const double got = calculate_meanTemp_day(t, d, w);
      const double want = window_sum(t, d, w) / w;
      if (!(got == want)) {
        if (mismatches++ == 0) first << "day " << d << ": got " << got << ", want " << want;
      }
    }
    EXPECT_EQ(mismatches, 0) << "window " << w << ", first " << first.str();
  }
}

TEST(WindowMean, WholeYearWindowFromEitherEndIsTheYearMean) {
  const DailyTemps t = uneven_series();
  double plain = 0.0;
  for (const double v : t) plain += v;
  plain /= 365;
  const double from_first = calculate_meanTemp_day(t, 0, 365);
  const double from_last = calculate_meanTemp_day(t, 364, 365);
  EXPECT_EQ(from_first, window_sum(t, 0, 365) / 365);
  EXPECT_EQ(from_last, window_sum(t, 364, 365) / 365);
  EXPECT_NEAR(from_first, plain, 1e-9);
  EXPECT_NEAR(from_last, plain, 1e-9);
}

TEST(WindowMean, WindowZeroIsNan) {
  const DailyTemps t = uneven_series();
  for (const int d : {0, 1, 180, 364}) EXPECT_TRUE(std::isnan(calculate_meanTemp_day(t, d, 0))) << "day " << d;
}

TEST(WindowMean, NegativeWindowAddsNothingAndGivesZero) {
  GuardedSeries g;
  g.before.fill(nan_value);
  g.after.fill(nan_value);
  g.days = uneven_series();
  for (const int w : {-1, -5, -364, -365, -366, -100000, INT_MIN}) {
    for (const int d : {0, 3, 200, 364}) {
      EXPECT_EQ(calculate_meanTemp_day(g.days, d, w), 0.0) << "day " << d << " window " << w;
    }
  }
}

TEST(WindowMean, WindowLongerThanTheYearIsTheWholeYear) {
  GuardedSeries g;
  g.before.fill(nan_value);
  g.after.fill(nan_value);
  g.days = uneven_series();
  for (const int w : {366, 400, 730, 100000, INT_MAX}) {
    for (const int d : {0, 2, 200, 363, 364}) {
      EXPECT_EQ(calculate_meanTemp_day(g.days, d, w), window_sum(g.days, d, 365) / 365)
          << "day " << d << " window " << w;
    }
  }
}

TEST(WindowMean, NanDayInsideTheWindowGivesNanOutsideItDoesNot) {
  DailyTemps t = uneven_series();
  t[360] = nan_value;
  EXPECT_TRUE(std::isnan(calculate_meanTemp_day(t, 3, 10)));   // 3..0, 364..359
  EXPECT_FALSE(std::isnan(calculate_meanTemp_day(t, 3, 8)));   // 3..0, 364..361
  EXPECT_FALSE(std::isnan(calculate_meanTemp_day(t, 359, 5)));  // 359..355
}
