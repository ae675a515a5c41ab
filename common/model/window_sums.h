// The window sums a run's iterations read, filled at once per cell by running
// sums instead of one sum per day and length, on the days a program evaluates:
// every day (brinmoor) or the twelve month starts (calverin). A mean is its
// sum divided by the length: bit for bit calculate_meanTemp_day, which stays
// the reference; brinmoor's screen reads the sums themselves.
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/model/lanes.h"
#include "common/model/temperature.h"

// The window lengths a run uses, as rows are indexed (1 to 365).
struct WindowLengths {
  std::array<bool, days_in_year + 1> used{};
  int longest = 0;
};

// From the iterations' window_days; lengths of 0 or fewer have no row, and
// those beyond the year read the 365-day row.
WindowLengths window_lengths(const std::vector<int>& windows);

// Zeroed doubles from calloc, which takes fresh pages for a block this size:
// the rows a run never uses are never touched, so a thread's scratch costs no
// megabyte of zeroing and page faults when it is made. Throws std::bad_alloc.
struct CallocDeleter {
  void operator()(double* p) const { std::free(p); }
};
using ZeroedDoubles = std::unique_ptr<double[], CallocDeleter>;
ZeroedDoubles zeroed_doubles(std::size_t count);

// The days a table holds sums for: column d is day d, or column m the first
// day of month m (MonthStart[m]).
enum class WindowDays { every_day, month_starts };

constexpr int window_columns(WindowDays days) { return days == WindowDays::every_day ? days_in_year : months_in_year; }

struct WindowSums {
  explicit WindowSums(WindowDays which = WindowDays::every_day)
      : days(which), columns(window_columns(which)), sums(zeroed_doubles((days_in_year + 1) * columns + 3)) {}
  WindowDays days;
  int columns;
  // Row w holds the sums of the w-day windows ending on each column's day,
  // for the used w; 3 spare values after the last row let lane groups of 4
  // days read on.
  ZeroedDoubles sums;
};

// Fills the rows of every used length. The w-day sum ending on day d is the
// (w-1)-day sum plus day d - w + 1 (wrapping into December): the order in
// which calculate_meanTemp_day adds, starting from 0.
void fill_window_sums(const DailyTemps& temps, const WindowLengths& lengths, WindowSums& sums);

// The row of a window of `window` days, or nullptr when it has none (0 days or
// fewer, or a length the run does not use).
const double* window_sum_row(const WindowSums& sums, const WindowLengths& lengths, int window);

// The window's mean temperature on the column's day, from its sum row.
inline double window_mean(const double* sum_row, int window, int column) {
  return sum_row[column] / std::min(window, days_in_year);
}

// window_mean of the columns `column` and `column` + 1 at once: each lane is
// the same IEEE division.
inline Pair window_mean_pair(const double* sum_row, int window, int column) {
  return load_pair(sum_row + column) / splat(std::min(window, days_in_year));
}
