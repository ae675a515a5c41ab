// Running sums over the window lengths: one addition per day and length up to
// the longest used one, each day's sum built in the order of its own mean.
#include "common/model/window_sums.h"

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
// row, `twice[365 + 1 - w + d]` day d - w + 1, wrapping.
void fill_every_day(const std::array<double, 2 * days_in_year>& twice, const WindowLengths& lengths,
                    WindowSums& sums) {
  std::array<double, days_in_year> zeros;
  zeros.fill(0.0);
  const double* previous = zeros.data();
  for (int w = 1; w <= lengths.longest; ++w) {
    double* row = &sums.sums[static_cast<std::size_t>(lengths.used[w] ? w : 0) * days_in_year];
    const double* next = &twice[days_in_year + 1 - w];
    // Two days at a time (the IEEE sum on each lane); day 364 alone.
    for (int d = 0; d + 1 < days_in_year; d += 2) {
      store_pair(row + d, load_pair(previous + d) + load_pair(next + d));
    }
    row[days_in_year - 1] = previous[days_in_year - 1] + next[days_in_year - 1];
    previous = row;
  }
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
    fill_every_day(twice, lengths, sums);
  } else {
    fill_month_starts(twice, lengths, sums);
  }
}

const double* window_sum_row(const WindowSums& sums, const WindowLengths& lengths, int window) {
  if (window <= 0) return nullptr;
  const int w = std::min(window, days_in_year);
  return lengths.used[w] ? &sums.sums[static_cast<std::size_t>(w) * sums.columns] : nullptr;
}
