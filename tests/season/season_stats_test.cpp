// The epidemic season length of one iteration through crafted daily R0
// series, and the mean and deviation over a cell's iterations.
#include "season/season_stats.h"

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_v = std::numeric_limits<double>::infinity();

// A year at `base`, with days [from, to] set to `value`.
struct Span {
  int from, to;
  double value;
};

// Spans are applied in order with both ends included, so a later span overwrites an earlier one:
// {10, 40, 2.0} followed by {25, 25, NaN} leaves days 10 to 24 and 26 to 40 above 1. Days must lie
// in 0 to 364, as nothing checks them here.
DailyR0 year(double base, const std::vector<Span>& spans) {
  DailyR0 r0;
  r0.fill(base);
  for (const Span& s : spans) {
    for (int t = s.from; t <= s.to; ++t) r0[static_cast<std::size_t>(t)] = s.value;
  }
  return r0;
}

struct SeasonCase {
  const char* name;
  double base;
  std::vector<Span> spans;
  // Expected length in days, or -9999 when no day ends a run or counts as a season of 0.
  double length;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const SeasonCase& c, std::ostream* os) { *os << c.name; }

// A run counts once a later day at or below 1 ends it, and the year wraps. In JoinedAcrossTheYear,
// days 200 to 364 give 165 and days 0 to 100 give 101, together 266. In
// NanInTheStartRunLosesTheJoin, the NaN on day 5 discards days 0 to 4, day 10 ends the run of days
// 6 to 9, and 4 remains.
const SeasonCase season_cases[] = {
    {"AllAtMostOne", 0.5, {}, 0},
    {"AllExactlyOne", 1.0, {}, 0},
    {"AllMinusInfinity", -inf_v, {}, 0},
    {"AllAboveOne", 2.0, {}, 365},
    {"AllPlusInfinity", inf_v, {}, 365},
    {"JustAboveOneEveryDay", 1.0000000000000002, {}, 365},
    {"FiveDaysEndedByExactlyOne", 0.5, {{0, 4, 2.0}, {5, 5, 1.0}}, 5},
    {"InfiniteDaysEndedByMinusInfinity", 0.5, {{10, 19, inf_v}, {20, 20, -inf_v}}, 10},
    {"TurnOfTheYearJoined", 0.5, {{0, 9, 2.0}, {300, 364, 2.0}}, 75},
    {"OnlyLastDay", 0.5, {{364, 364, 2.0}}, 1},
    {"FirstAndLastDay", 0.5, {{0, 0, 2.0}, {364, 364, 2.0}}, 2},
    {"OnlyFirstDay", 0.5, {{0, 0, 3.0}}, 1},
    {"LongestOfSeveralRuns", 0.5, {{10, 14, 2.0}, {50, 69, 2.0}, {100, 102, 2.0}}, 20},
    {"EndRunWithDayZeroAtMostOne", 0.5, {{350, 364, 2.0}}, 15},
    {"JoinedRunShorterThanAnInnerRun", 0.5, {{0, 2, 2.0}, {100, 199, 2.0}, {362, 364, 2.0}}, 100},
    {"AllButDayZero", 2.0, {{0, 0, 0.5}}, 364},
    {"AllButLastDay", 2.0, {{364, 364, 0.5}}, 364},
    {"AllButOneInnerDay", 2.0, {{100, 100, 1.0}}, 364},
    {"JoinedAcrossTheYear", 0.5, {{0, 100, 2.0}, {200, 364, 2.0}}, 266},
    // NaN days neither start, extend nor end a run.
    {"RunFollowedByNanNeverMeasured", 0.5, {{100, 199, 2.0}, {200, 200, nan_v}}, 0},
    {"DayZeroNanNothingMeasured", 0.5, {{0, 0, nan_v}}, -9999},
    {"AllNan", nan_v, {}, -9999},
    {"NanSplitsARun", 0.5, {{10, 19, 2.0}, {20, 20, nan_v}, {21, 30, 2.0}}, 10},
    {"NanInsideARunShortensIt", 0.5, {{10, 40, 2.0}, {25, 25, nan_v}}, 15},
    {"LastDayNanEndRunNeverMeasured", 0.5, {{300, 363, 2.0}, {364, 364, nan_v}}, 0},
    {"DayZeroNanSecondPassChangesNothing", 0.5, {{0, 0, nan_v}, {300, 364, 2.0}}, -9999},
    {"DayZeroNanInnerRunMeasured", 0.5, {{0, 0, nan_v}, {50, 59, 2.0}}, 10},
    // The joined run is never measured: the NaN day keeps the second pass from ending it.
    {"NanInTheStartRunLosesTheJoin", 0.5, {{0, 9, 2.0}, {5, 5, nan_v}, {300, 364, 2.0}}, 4},
};

class SeasonLength : public testing::TestWithParam<SeasonCase> {};

TEST_P(SeasonLength, OfCraftedSeries) {
  const SeasonCase& c = GetParam();
  const DailyR0 r0 = year(c.base, c.spans);
  // Neither 12345 nor -1 is an expected outcome, so a call that leaves its output or result unset
  // fails the checks below.
  double length = 12345;
  int result = -1;
  const std::string err = diagnostics_of([&](Diagnostics& d) { result = season_length(r0, length, d); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(err, "");
  // Exact comparison is fine because lengths are whole numbers of days.
  EXPECT_EQ(length, c.length);
}

// The case names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, SeasonLength, testing::ValuesIn(season_cases),
                         [](const testing::TestParamInfo<SeasonCase>& info) { return std::string(info.param.name); });

TEST(SeasonStatistics, TenAndTwenty) {
  SeasonSummary s;
  std::string err = diagnostics_of([&](Diagnostics& d) { EXPECT_EQ(season_statistics({10, 20}, s, d), 0); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(s.mean, 15.0);
  // Both values lie 5 from the mean: sqrt((25 + 25) / 2) = 5.
  EXPECT_EQ(s.sd, 5.0);
}

TEST(SeasonStatistics, PopulationDeviation) {
  // Divisor N: sqrt(32 / 8) = 2; with N - 1 it would be about 2.138.
  SeasonSummary s;
  EXPECT_EQ(season_statistics({2, 4, 4, 4, 5, 5, 7, 9}, s, unchecked()), 0);
  EXPECT_EQ(s.mean, 5.0);
  EXPECT_EQ(s.sd, 2.0);
}

TEST(SeasonStatistics, EachTermDividedBeforeAdding) {
  // 0/3 + 1/3 + 4/3 is one unit in the last place below 5/3.
  SeasonSummary s;
  EXPECT_EQ(season_statistics({0, 1, 4}, s, unchecked()), 0);
  // Adding first would give exactly 5, and 5 / 3 rounds to a last hex digit of b, so the literal
  // ending in a pins the order of division and addition.
  EXPECT_EQ(s.mean, 0x1.aaaaaaaaaaaaap+0);
  EXPECT_NE(s.mean, 5.0 / 3.0);
  // The deviation is sqrt(26 / 9); the tolerance leaves room for rounding in the squares and the
  // root.
  EXPECT_NEAR(s.sd, 1.699673171197595, 1e-15);
}

TEST(SeasonStatistics, SingleIteration) {
  SeasonSummary s;
  // -9999 is averaged like any other length, not filtered out.
  EXPECT_EQ(season_statistics({-9999}, s, unchecked()), 0);
  EXPECT_EQ(s.mean, -9999.0);
  EXPECT_EQ(s.sd, 0.0);
  EXPECT_EQ(season_statistics({365}, s, unchecked()), 0);
  EXPECT_EQ(s.mean, 365.0);
  EXPECT_EQ(s.sd, 0.0);
}

TEST(SeasonStatistics, NoIterationStops) {
  SeasonSummary s;
  int result = 0;
  const std::string err = diagnostics_of([&](Diagnostics& d) { result = season_statistics({}, s, d); });
  // An empty list must be reported through both the return value and the message; the summary is
  // left unchecked.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(err, "error: the standard deviation is negative or NaN\n");
}

}  // namespace
