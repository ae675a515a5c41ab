// The shares count the same stored R0 samples the monthly means sum.
#include "density/density_extras.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/run/run_setup.h"

namespace {

// Four months side by side, in the lanes of GCC's vector extension (two SSE2
// registers each). No clones chosen by an ifunc resolver: a resolver runs while
// the dynamic loader relocates the program, before a sanitizer's runtime is up.
using Lanes = double __attribute__((vector_size(32)));
using LaneCounts = long __attribute__((vector_size(32)));

// Shapes: samples[i][m], i < n, m < 12, as three groups of four months. Each
// lane is one month's own sum of (x - mean)^2, its terms added in iteration
// order as peak_deviation adds the peak month's: the same subtractions,
// multiplications and additions (the build contracts none into a fused
// multiply-add), hence the same bits. The sums stay in registers
// across the iterations.
std::array<double, 12> squared_deviations(const MonthlySeries& series, int n) {
  Lanes mean[3];
  std::memcpy(mean, series.mean.data(), sizeof mean);
  Lanes s0 = {}, s1 = {}, s2 = {};
  for (int i = 0; i < n; ++i) {
    const double* x = series.samples[static_cast<std::size_t>(i)].data();
    Lanes v0, v1, v2;
    std::memcpy(&v0, x, sizeof v0);
    std::memcpy(&v1, x + 4, sizeof v1);
    std::memcpy(&v2, x + 8, sizeof v2);
    const Lanes d0 = v0 - mean[0], d1 = v1 - mean[1], d2 = v2 - mean[2];
    s0 += d0 * d0;
    s1 += d1 * d1;
    s2 += d2 * d2;
  }
  std::array<double, 12> out;
  std::memcpy(out.data(), &s0, sizeof s0);
  std::memcpy(out.data() + 4, &s1, sizeof s1);
  std::memcpy(out.data() + 8, &s2, sizeof s2);
  return out;
}

// The iterations whose R0 on each month's first day is above 1 (a lane's
// comparison is -1 where it holds).
std::array<int, 12> above_one(const MonthlySeries& R0, int n) {
  const Lanes one = {1.0, 1.0, 1.0, 1.0};
  LaneCounts c0 = {}, c1 = {}, c2 = {};
  for (int i = 0; i < n; ++i) {
    const double* r = R0.samples[static_cast<std::size_t>(i)].data();
    Lanes v0, v1, v2;
    std::memcpy(&v0, r, sizeof v0);
    std::memcpy(&v1, r + 4, sizeof v1);
    std::memcpy(&v2, r + 8, sizeof v2);
    c0 -= v0 > one;
    c1 -= v1 > one;
    c2 -= v2 > one;
  }
  const LaneCounts count[3] = {c0, c1, c2};
  std::array<int, 12> out;
  for (int m = 0; m < 12; ++m) out[static_cast<std::size_t>(m)] = static_cast<int>(count[m / 4][m % 4]);
  return out;
}

}  // namespace

void append_density_distribution(std::string& line, const MonthlySeries& density, const MonthlySeries& R0, int n) {
  line.reserve(line.size() + 36 * 12);  // one allocation for the line's usual length
  const std::array<int, 12> above = above_one(R0, n);
  for (int m = 0; m < 12; ++m) {
    const double share =
        std::isnan(R0.mean[m]) ? std::numeric_limits<double>::quiet_NaN() : above[m] / static_cast<double>(n);
    append_fixed(line, share, 4, '\t');
  }
  const std::array<double, 12> density_sum = squared_deviations(density, n);
  const std::array<double, 12> R0_sum = squared_deviations(R0, n);
  for (int m = 0; m < 12; ++m) append_fixed(line, std::sqrt(density_sum[m] / n), 6, '\t');
  for (int m = 0; m < 12; ++m) append_fixed(line, std::sqrt(R0_sum[m] / n), 6, m < 11 ? '\t' : '\n');
}

void append_fixed_density_distribution(std::string& line, double value) {
  for (int m = 0; m < 12; ++m) append_fixed(line, value, 4, '\t');
  for (int k = 0; k < 24; ++k) append_fixed(line, value, 6, k < 23 ? '\t' : '\n');
}
