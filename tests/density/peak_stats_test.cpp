// Peak months of the monthly means and the deviations around them.
#include "density/peak_stats.h"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// Both deviations at once for a cell whose carried indices are at hand: the
// direct form, one peak search and deviation per series, as the statistics
// are defined; the program's pending-then-resolve form must equal it.
int peak_statistics(const MonthlySeries& density, const MonthlySeries& R0, int iteration_count,
                    PeakMonths& peaks, PeakDeviations& out, Diagnostics& diag) {
  const double density_peak = find_peak_month(density.mean, peaks.density);
  const double R0_peak = find_peak_month(R0.mean, peaks.R0);
  out.density = peak_deviation(density, peaks.density, density_peak, iteration_count);
  out.R0 = peak_deviation(R0, peaks.R0, R0_peak, iteration_count);
  if (std::isnan(out.R0) || std::isnan(out.density)) {
    append_diagnostic(diag, "error: the standard deviation is negative or NaN\n");
    return 1;
  }
  return 0;
}


constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_v = std::numeric_limits<double>::infinity();

using Means = std::array<double, 12>;

struct PeakCase {
  const char* name;
  Means mean;
  int index_before;
  int index_after;
  double value;
};

void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }

const PeakCase peak_cases[] = {
    {"TiesKeepTheEarliest", {1, 3, 3, 2, 0, 1, 2, 2.5, 0, 0, 1, 2}, -999, 1, 3},
    {"NanMonthZero", {nan_v, 1, 2, 3, 4, 5, 6, 9, 8, 7, 6, 5}, -999, 7, 9},
    {"NanNeverThePeak", {1, nan_v, 2, nan_v, 2, nan_v, 0, 0, 0, 0, 0, 0}, -999, 2, 2},
    {"AllEqualZero", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 5, 0, 0},
    {"LastMonth", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1.5}, 3, 11, 1.5},
    {"NegativeMeansAboveTheFloor", {-5, -3, -998, -4, -3, -3, -3, -3, -3, -3, -3, -3}, -999, 1, -3},
    {"JustAboveTheFloor", {-999, -999, -999, -998.5, -999, -999, -999, -999, -999, -999, -999, -999}, -999, 3, -998.5},
    {"InfinityIsAPeak", {1, 2, inf_v, 3, inf_v, 0, 0, 0, 0, 0, 0, 0}, -999, 2, inf_v},
    {"AllAtTheFloorKeepsTheIndex", {-999, -999, -999, -999, -999, -999, -999, -999, -999, -999, -999, -999}, 5, 5,
     -999.0},
    {"AllBelowTheFloorKeepsMinus999", {-1000, -2000, -inf_v, -1e9, -1000, -1000, -1000, -1000, -1000, -1000, -1000,
                                       -1000},
     -999, -999, -999.0},
    {"AllNanKeepsTheEarlierIndex",
     {nan_v, nan_v, nan_v, nan_v, nan_v, nan_v, nan_v, nan_v, nan_v, nan_v, nan_v, nan_v}, 4, 4, -999.0},
};

class FindPeakMonth : public testing::TestWithParam<PeakCase> {};

TEST_P(FindPeakMonth, EarliestLargestAboveTheFloor) {
  const PeakCase& c = GetParam();
  int index = c.index_before;
  const double value = find_peak_month(c.mean, index);
  EXPECT_EQ(index, c.index_after);
  EXPECT_EQ(value, c.value);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindPeakMonth, testing::ValuesIn(peak_cases),
                         [](const testing::TestParamInfo<PeakCase>& info) { return std::string(info.param.name); });

// A series whose month m holds the given samples; every other month holds
// samples far from anything, so that reading the wrong month shows.
MonthlySeries series_with(int month, const std::vector<double>& samples, double others = 1e6) {
  MonthlySeries s;
  s.samples.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    for (int m = 0; m < 12; ++m) s.samples[i][static_cast<std::size_t>(m)] = m == month ? samples[i] : others + m;
  }
  return s;
}

// One series' deviation: samples of month `month` (every other month far
// away), the peak index and value asked for, the iteration count; NaN
// expected where `expected` is NaN.
struct DeviationCase {
  const char* name;
  int month;
  std::vector<double> samples;
  int peak;
  double value;
  int count;
  double expected;
};

class PeakDeviation : public testing::TestWithParam<DeviationCase> {};

TEST_P(PeakDeviation, AroundTheGivenValueOverTheFirstIterations) {
  const DeviationCase& c = GetParam();
  const MonthlySeries s = c.samples.empty() ? MonthlySeries{} : series_with(c.month, c.samples);
  const double got = peak_deviation(s, c.peak, c.value, c.count);
  if (std::isnan(c.expected)) {
    EXPECT_TRUE(std::isnan(got)) << got;
  } else {
    EXPECT_EQ(got, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeakDeviation,
    testing::Values(
        // Divisor N: sqrt(32 / 8) = 2 (N - 1 would give about 2.138).
        DeviationCase{"population_divisor", 6, {2, 4, 4, 4, 5, 5, 7, 9}, 6, 5.0, 8, 2.0},
        // Around the value given, not the samples' mean: sqrt((1 + 9) / 2), then 1.
        DeviationCase{"around_zero", 2, {1, 3}, 2, 0.0, 2, std::sqrt(5.0)},
        DeviationCase{"around_the_peak", 2, {1, 3}, 2, 2.0, 2, 1.0},
        DeviationCase{"first_iterations_only", 4, {3, 5, 1000}, 4, 4.0, 2, 1.0},
        DeviationCase{"single_iteration", 9, {42.5}, 9, 42.5, 1, 0.0},
        DeviationCase{"no_iteration", 0, {}, 0, 0.0, 0, nan_v},
        DeviationCase{"no_iteration_unset_index", 0, {}, -999, -999.0, 0, nan_v},
        // An unset index reads month 0.
        DeviationCase{"unset_index_month_zero", 0, {-999, -997}, -999, -999.0, 2, std::sqrt(2.0)},
        DeviationCase{"infinite_peak", 3, {inf_v, 1}, 3, inf_v, 2, nan_v}),
    [](const testing::TestParamInfo<DeviationCase>& info) { return std::string(info.param.name); });

// Both series' deviations taken side by side are each series' own, bit for
// bit, whatever the months of their peaks.
TEST(PendingPeaks, BothSeriesAtOnceAreEachOnItsOwn) {
  MonthlySeries density, R0;
  for (int i = 0; i < 37; ++i) {
    std::array<double, 12> d{}, r{};
    for (int m = 0; m < 12; ++m) {
      d[static_cast<std::size_t>(m)] = std::sin(i * 12.0 + m) * 1e3 + m;
      r[static_cast<std::size_t>(m)] = std::cos(i * 7.0 + m) / 3.0 + 0.1 * (11 - m);
    }
    density.samples.push_back(d);
    R0.samples.push_back(r);
  }
  for (int m = 0; m < 12; ++m) {
    density.mean[static_cast<std::size_t>(m)] = m == 5 ? 10.0 : 1.0;
    R0.mean[static_cast<std::size_t>(m)] = m == 9 ? 2.0 : 0.5;
  }
  const PendingPeaks both = pending_peaks(density, R0, 37);
  const PendingPeak alone_density = pending_peak(density, 37);
  const PendingPeak alone_R0 = pending_peak(R0, 37);
  EXPECT_EQ(both.density.month, 5);
  EXPECT_EQ(both.R0.month, 9);
  EXPECT_EQ(std::memcmp(&both.density.deviation, &alone_density.deviation, sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(&both.R0.deviation, &alone_R0.deviation, sizeof(double)), 0);
  EXPECT_EQ(both.density.deviation, peak_deviation(density, 5, 10.0, 37));
  // From the sums of every month, as a cell with the distribution line takes them.
  const PendingPeaks from_squares = pending_peaks(density, R0, 37, month_squares(density, R0, 37));
  EXPECT_EQ(std::memcmp(&from_squares.density.deviation, &alone_density.deviation, sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(&from_squares.R0.deviation, &alone_R0.deviation, sizeof(double)), 0);
}

class PeakStatistics : public testing::Test {
 protected:
  int run(const MonthlySeries& density, const MonthlySeries& r0, int iterations) {
    int result = -1;
    err_ = diagnostics_of([&](Diagnostics& d) { result = peak_statistics(density, r0, iterations, peaks_, out_, d); });
    return result;
  }
  PeakMonths peaks_;
  PeakDeviations out_;
  std::string err_;
};

TEST_F(PeakStatistics, IndicesStartUnset) {
  EXPECT_EQ(peaks_.density, -999);
  EXPECT_EQ(peaks_.R0, -999);
}

TEST_F(PeakStatistics, SeparatePeakPerSeries) {
  // Density peaks in month 6 (samples 10, 30, 20, 20 around 20: sqrt(200 / 4)),
  // R0 in month 7 (samples 1, 2, 3, 6 around 3: sqrt(14 / 4)).
  MonthlySeries density = series_with(6, {10, 30, 20, 20});
  density.mean = {1, 2, 3, 4, 5, 6, 20, 19, 18, 17, 16, 15};
  MonthlySeries r0 = series_with(7, {1, 2, 3, 6});
  r0.mean = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 2.9, 3, 2.9, 0.5, 0.5, 0.5};
  EXPECT_EQ(run(density, r0, 4), 0);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(peaks_.density, 6);
  EXPECT_EQ(peaks_.R0, 7);
  EXPECT_EQ(out_.density, std::sqrt(200.0 / 4));
  EXPECT_EQ(out_.R0, std::sqrt(14.0 / 4));
}

TEST_F(PeakStatistics, SingleIterationGivesZeroBoth) {
  MonthlySeries density = series_with(2, {7.25});
  density.mean = {1, 2, 7.25, 3, 0, 0, 0, 0, 0, 0, 0, 0};
  MonthlySeries r0 = series_with(10, {1.5});
  r0.mean = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.5, 0};
  EXPECT_EQ(run(density, r0, 1), 0);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(out_.density, 0.0);
  EXPECT_EQ(out_.R0, 0.0);
  EXPECT_EQ(peaks_.density, 2);
  EXPECT_EQ(peaks_.R0, 10);
}

TEST_F(PeakStatistics, AllZeroRisksPeakAtMonthZero) {
  // A cell of 10 or fewer people: every R0 mean and sample is 0.
  MonthlySeries density = series_with(0, {4, 6});
  density.mean = {5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  MonthlySeries r0;
  r0.samples.assign(2, {});
  EXPECT_EQ(run(density, r0, 2), 0);
  EXPECT_EQ(peaks_.R0, 0);
  EXPECT_EQ(out_.R0, 0.0);
  EXPECT_EQ(out_.density, 1.0);
}

TEST_F(PeakStatistics, NoIterationStops) {
  MonthlySeries density;
  MonthlySeries r0;
  density.mean.fill(nan_v);  // 0 / 0 means, as accumulated with no iteration
  r0.mean.fill(nan_v);
  EXPECT_EQ(run(density, r0, 0), 1);
  EXPECT_EQ(err_, "error: the standard deviation is negative or NaN\n");
}

TEST_F(PeakStatistics, NoIterationStopsAlsoWithZeroMeans) {
  MonthlySeries density;
  MonthlySeries r0;
  EXPECT_EQ(run(density, r0, 0), 1);
  EXPECT_EQ(err_, "error: the standard deviation is negative or NaN\n");
}

TEST_F(PeakStatistics, InfiniteDensityPeakStops) {
  MonthlySeries density = series_with(5, {inf_v, 1});
  density.mean = {0, 0, 0, 0, 0, inf_v, 0, 0, 0, 0, 0, 0};
  MonthlySeries r0 = series_with(0, {1, 1});
  r0.mean = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(run(density, r0, 2), 1);
  EXPECT_EQ(err_, "error: the standard deviation is negative or NaN\n");
}

TEST_F(PeakStatistics, NanR0AloneStops) {
  MonthlySeries density = series_with(0, {1, 1});
  density.mean = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  MonthlySeries r0 = series_with(8, {nan_v, 1});
  r0.mean = {0, 0, 0, 0, 0, 0, 0, 0, 0.5, 0, 0, 0};
  EXPECT_EQ(run(density, r0, 2), 1);
  EXPECT_EQ(err_, "error: the standard deviation is negative or NaN\n");
}

TEST_F(PeakStatistics, IndexKeptFromAnEarlierCell) {
  // First cell: density peaks in month 4, R0 in month 9.
  MonthlySeries density = series_with(4, {2, 4});
  density.mean = {0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  MonthlySeries r0 = series_with(9, {1, 1});
  r0.mean = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
  ASSERT_EQ(run(density, r0, 2), 0);
  ASSERT_EQ(peaks_.density, 4);
  ASSERT_EQ(peaks_.R0, 9);

  // Second cell: no density mean above the floor; month 4 is used with the
  // peak value -999.0, and the R0 index moves to month 1.
  MonthlySeries density2 = series_with(4, {-999, -995});
  density2.mean.fill(nan_v);
  MonthlySeries r02 = series_with(1, {2, 2});
  r02.mean = {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(run(density2, r02, 2), 0);
  EXPECT_EQ(peaks_.density, 4);
  EXPECT_EQ(peaks_.R0, 1);
  EXPECT_EQ(out_.density, std::sqrt(8.0));
  EXPECT_EQ(out_.R0, 0.0);
}

TEST_F(PeakStatistics, KeptIndexOnNanSamplesStops) {
  peaks_.density = 3;
  MonthlySeries density = series_with(3, {nan_v, 1});
  density.mean.fill(-999.0);
  MonthlySeries r0 = series_with(0, {1, 1});
  r0.mean = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(run(density, r0, 2), 1);
  EXPECT_EQ(err_, "error: the standard deviation is negative or NaN\n");
  EXPECT_EQ(peaks_.density, 3);
}

TEST_F(PeakStatistics, UnsetIndexWithoutAnyMeanAboveTheFloor) {
  // No earlier cell set the index: month 0's samples stand in, around -999.0,
  // and the index stays -999. Only month 0 holds samples near the floor.
  MonthlySeries density = series_with(0, {-999, -999, -996});
  density.mean.fill(-1000.0);
  MonthlySeries r0 = series_with(0, {-998, -1000, -999});
  r0.mean.fill(nan_v);
  EXPECT_EQ(run(density, r0, 3), 0);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(peaks_.density, -999);
  EXPECT_EQ(peaks_.R0, -999);
  EXPECT_EQ(out_.density, std::sqrt(9.0 / 3));
  EXPECT_EQ(out_.R0, std::sqrt(2.0 / 3));
}

// What the writer resolves in cell order from a cell's pending peaks equals
// the statistics taken with the carried indices at hand, for every index the
// run may carry and for series with and without an own peak.
TEST(PendingPeaks, ResolveInOrderAsTheDirectStatistics) {
  constexpr int n = 4;
  auto series = [](double mean_value, double offset) {
    MonthlySeries s;
    s.samples.resize(n);
    for (int m = 0; m < 12; ++m) {
      s.mean[m] = mean_value + (mean_value > -999 ? m % 5 : 0);
      for (int i = 0; i < n; ++i) s.samples[i][m] = offset * (m + 1) + i * 0.5 - 1000;
    }
    return s;
  };
  MonthlySeries nan_in_month_7 = series(-1e9, 2.0);
  nan_in_month_7.samples[2][7] = nan_v;
  const MonthlySeries cases[] = {series(3.0, 1.0), series(7.5, 0.25), series(-1e9, 2.0), series(nan_v, 3.0),
                                 nan_in_month_7};
  for (const MonthlySeries& density : cases) {
    for (const MonthlySeries& r0 : cases) {
      for (int carried = -1; carried < 12; ++carried) {
        const int index = carried < 0 ? -999 : carried;
        PeakMonths direct{index, 11 - carried};
        PeakMonths resolved = direct;
        PeakDeviations want;
        PeakDeviations got;
        Diagnostics want_text;
        const int want_status = peak_statistics(density, r0, n, direct, want, want_text);
        PendingPeaks pending;
        pending.pending = true;
        pending.density = pending_peak(density, n);
        pending.R0 = pending_peak(r0, n);
        // Both at once, as a cell takes them: the same bits.
        const PendingPeaks both = pending_peaks(density, r0, n);
        // And from the sums of every month, as with the distribution line.
        const PendingPeaks from_squares = pending_peaks(density, r0, n, month_squares(density, r0, n));
        EXPECT_TRUE(both.pending);
        EXPECT_TRUE(from_squares.pending);
        for (const auto& [one, other] : {std::pair{&both.density, &pending.density}, std::pair{&both.R0, &pending.R0},
                                         std::pair{&from_squares.density, &pending.density},
                                         std::pair{&from_squares.R0, &pending.R0}}) {
          EXPECT_EQ(one->own, other->own);
          EXPECT_EQ(one->month, other->month);
          EXPECT_EQ(std::memcmp(&one->deviation, &other->deviation, sizeof(double)), 0);
          EXPECT_EQ(std::memcmp(one->around_floor.data(), other->around_floor.data(), sizeof(one->around_floor)), 0);
        }
        Diagnostics got_text;
        EXPECT_EQ(resolve_peak_statistics(pending, resolved, got, got_text), want_status);
        EXPECT_EQ(got_text.text, want_text.text);
        EXPECT_EQ(resolved.density, direct.density);
        EXPECT_EQ(resolved.R0, direct.R0);
        if (want_status == 0) {
          EXPECT_EQ(got.density, want.density) << "carried " << carried;
          EXPECT_EQ(got.R0, want.R0) << "carried " << carried;
        }
      }
    }
  }
}

}  // namespace
