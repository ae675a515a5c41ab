// The shares count the same stored R0 samples the monthly means sum.
#include "density/density_extras.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/run/run_setup.h"

namespace {

// Two months side by side, as month_squares takes them (peak_stats.cpp):
// each comparison one SSE2 instruction.
using Lanes = double __attribute__((vector_size(16)));
using LaneCounts = long long __attribute__((vector_size(16)));
constexpr int pairs = 6;  // the twelve months

// The iterations whose R0 on each month's first day is above 1 (a lane's
// comparison is -1 where it holds, 0 where not or where R0 is NaN).
std::array<int, 12> above_one(const MonthlySeries& R0, int n) {
  const Lanes one = {1.0, 1.0};
  LaneCounts count[pairs] = {};
  for (int i = 0; i < n; ++i) {
    const double* r = R0.samples[static_cast<std::size_t>(i)].data();
#pragma GCC unroll 6
    for (int k = 0; k < pairs; ++k) {
      Lanes v;
      std::memcpy(&v, r + 2 * k, sizeof v);
      count[k] -= v > one;
    }
  }
  std::array<int, 12> out;
  for (int m = 0; m < 12; ++m) out[static_cast<std::size_t>(m)] = static_cast<int>(count[m / 2][m % 2]);
  return out;
}

}  // namespace

void append_density_distribution(std::string& line, const MonthlySeries& R0, const MonthSquares& squares, int n) {
  line.reserve(line.size() + 36 * 12);  // one allocation for the line's usual length
  const std::array<int, 12> above = above_one(R0, n);
  for (int m = 0; m < 12; ++m) {
    const double share =
        std::isnan(R0.mean[m]) ? std::numeric_limits<double>::quiet_NaN() : above[m] / static_cast<double>(n);
    append_fixed(line, share, 4, '\t');
  }
  for (int m = 0; m < 12; ++m) append_fixed(line, std::sqrt(squares.density[m] / n), 6, '\t');
  for (int m = 0; m < 12; ++m) append_fixed(line, std::sqrt(squares.R0[m] / n), 6, m < 11 ? '\t' : '\n');
}

PendingPeaks append_density_distribution(std::string& line, const MonthlySeries& density, const MonthlySeries& R0,
                                         int n) {
  const MonthSquares squares = month_squares(density, R0, n);
  append_density_distribution(line, R0, squares, n);
  return pending_peaks(density, R0, n, squares);
}

void append_fixed_density_distribution(std::string& line, double value) {
  for (int m = 0; m < 12; ++m) append_fixed(line, value, 4, '\t');
  for (int k = 0; k < 24; ++k) append_fixed(line, value, 6, k < 23 ? '\t' : '\n');
}
