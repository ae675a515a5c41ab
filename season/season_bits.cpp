// Without NaN days the scan measures every run at the day after it and joins
// the run ending on day 364 to the one starting on day 0; so its result is the
// longest circular run, and 365 only when every day is above 1.
#include "season/season_bits.h"

#include <algorithm>

namespace {

constexpr int words = 6;

// The first day from `from` on whose bit equals `value`, or days_in_year.
inline __attribute__((always_inline)) int next_day(const DayBits& bits, int from, bool value) {
  for (int w = from / 64; w < words && w * 64 < days_in_year; ++w) {
    std::uint64_t x = value ? bits[w] : ~bits[w];
    if (w == from / 64) x &= ~std::uint64_t{0} << (from % 64);
    if (x != 0) return std::min(w * 64 + __builtin_ctzll(x), days_in_year);
  }
  return days_in_year;
}

}  // namespace

double season_length_from_bits(const DayBits& above) {
  int longest = 0;
  int first_run = 0;  // the run starting on day 0
  int last_run = 0;   // the run ending on day 364
  for (int start = next_day(above, 0, true); start < days_in_year;) {
    const int end = next_day(above, start, false);  // one past the run
    longest = std::max(longest, end - start);
    if (start == 0) first_run = end;
    if (end == days_in_year) last_run = end - start;
    start = end < days_in_year ? next_day(above, end, true) : days_in_year;
  }
  if (first_run == days_in_year) return days_in_year;
  return std::max(longest, first_run + last_run);
}
