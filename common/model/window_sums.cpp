// Running sums over the window lengths: one addition per day and length up to
// the longest used one, each day's sum built in the order of its own mean.
// No AVX value crosses a call: every lane helper is inlined into its kernel.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "common/model/window_sums.h"

#include <cmath>
#include <new>

#include "common/model/lanes.h"

ZeroedDoubles zeroed_doubles(std::size_t count) {
  auto* p = static_cast<double*>(std::calloc(count, sizeof(double)));
  if (p == nullptr) throw std::bad_alloc();
  return ZeroedDoubles(p);
}

WindowLengths window_lengths(const std::vector<int>& windows) {
  WindowLengths lengths;
  for (const int window : windows) {
    if (window <= 0) continue;
    const int w = std::min(window, days_in_year);
    lengths.used[w] = true;
    lengths.longest = std::max(lengths.longest, w);
  }
  return lengths;
}

namespace {

// Every day: each length's sums go into its row when it is used, else into
// row 0, which no window reads (updated in place); `previous` is the (w-1)-day
// row, `twice[365 + 1 - w + d]` day d - w + 1, wrapping. Lanes of days at a
// time (the IEEE sum on each lane); the days past the last whole lane group
// one by one.
template <typename V>
inline __attribute__((always_inline)) void fill_every_day_lanes(const std::array<double, 2 * days_in_year>& twice,
                                                                const WindowLengths& lengths, WindowSums& sums) {
  constexpr int lanes = lane_count<V>;
  constexpr int whole = days_in_year / lanes * lanes;
  std::array<double, days_in_year> zeros;
  zeros.fill(0.0);
  const double* previous = zeros.data();
  for (int w = 1; w <= lengths.longest; ++w) {
    double* row = &sums.sums[static_cast<std::size_t>(lengths.used[w] ? w : 0) * days_in_year];
    const double* next = &twice[days_in_year + 1 - w];
    for (int d = 0; d < whole; d += lanes) store_lanes(row + d, load_lanes<V>(previous + d) + load_lanes<V>(next + d));
    for (int d = whole; d < days_in_year; ++d) row[d] = previous[d] + next[d];
    previous = row;
  }
}

void fill_every_day_sse2(const std::array<double, 2 * days_in_year>& twice, const WindowLengths& lengths,
                         WindowSums& sums) {
  fill_every_day_lanes<Pair>(twice, lengths, sums);
}

__attribute__((target("avx2"))) void fill_every_day_avx2(const std::array<double, 2 * days_in_year>& twice,
                                                         const WindowLengths& lengths, WindowSums& sums) {
  fill_every_day_lanes<Quad>(twice, lengths, sums);
}

// Four lanes where the processor has AVX2 and no sum can be NaN: every
// temperature finite and below 1e300 in magnitude, so that every sum of at
// most 365 of them is finite. Then each lane's sum is the exactly rounded sum
// of two finite numbers, the same whichever operand the compiler puts first;
// with a NaN operand on both sides the lane would keep one of the two NaNs
// by that order, which the two-lane path fixes as the one-at-a-time sum does.
bool four_lane_sums(const DailyTemps& temps) {
  if (!lanes_have_avx2()) return false;
  for (const double T : temps) {
    if (!(std::fabs(T) < 1e300)) return false;
  }
  return true;
}

// The month starts: each pair of months sums in its own register, one day
// more per length, every row up to the longest stored (12 values each).
void fill_month_starts(const std::array<double, 2 * days_in_year>& twice, const WindowLengths& lengths,
                       WindowSums& sums) {
  constexpr int pairs = months_in_year / 2;
  std::array<Pair, pairs> running;
  running.fill(splat(0.0));
  for (int w = 1; w <= lengths.longest; ++w) {
    const double* back = twice.data() + days_in_year + 1 - w;
    double* row = &sums.sums[static_cast<std::size_t>(w) * months_in_year];
#pragma GCC unroll 6
    for (int q = 0; q < pairs; ++q) {
      const int m = 2 * q;
      running[q] += Pair{back[MonthStart[m]], back[MonthStart[m + 1]]};
      store_pair(row + m, running[q]);
    }
  }
}

}  // namespace

void fill_window_sums(const DailyTemps& temps, const WindowLengths& lengths, WindowSums& sums) {
  // twice[365 + d - j] is day d - j, wrapping, for 0 <= j < 365.
  std::array<double, 2 * days_in_year> twice;
  std::copy(temps.begin(), temps.end(), twice.begin());
  std::copy(temps.begin(), temps.end(), twice.begin() + days_in_year);
  if (sums.days == WindowDays::every_day) {
    if (four_lane_sums(temps)) {
      fill_every_day_avx2(twice, lengths, sums);
    } else {
      fill_every_day_sse2(twice, lengths, sums);
    }
  } else {
    fill_month_starts(twice, lengths, sums);
  }
}

const double* window_sum_row(const WindowSums& sums, const WindowLengths& lengths, int window) {
  if (window <= 0) return nullptr;
  const int w = std::min(window, days_in_year);
  return lengths.used[w] ? &sums.sums[static_cast<std::size_t>(w) * sums.columns] : nullptr;
}
