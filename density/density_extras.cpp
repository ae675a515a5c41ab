// The shares count the same stored R0 samples the monthly means sum.
#include "density/density_extras.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/run/run_setup.h"

namespace {

// Two months side by side, in the lanes of GCC's vector extension: the width
// of an SSE2 register, so that each operation is one instruction (wider
// vectors without AVX were split by the compiler, and their comparisons went
// one lane at a time). No clones chosen by an ifunc resolver: a resolver runs
// while the dynamic loader relocates the program, before a sanitizer's
// runtime is up.
using Lanes = double __attribute__((vector_size(16)));
using LaneCounts = long long __attribute__((vector_size(16)));
constexpr int pairs = 6;  // the twelve months

// The squared deviations of both series, each month's around its own mean.
struct SquaredDeviations {
  std::array<double, 12> density;
  std::array<double, 12> R0;
};

// Shapes: samples[i][m], i < n, m < 12, as six pairs of months. Each lane is
// one month's own sum of (x - mean)^2, its terms added in iteration order as
// peak_deviation adds the peak month's: the same subtractions,
// multiplications and additions (the build contracts none into a fused
// multiply-add), hence the same bits. Each sum waits for its previous
// addition, so both series go through one loop: twelve independent sums keep
// the adder busy where six would leave it waiting. The sums stay in
// registers, the means are read from memory.
SquaredDeviations squared_deviations(const MonthlySeries& density, const MonthlySeries& R0, int n) {
  Lanes density_mean[pairs], R0_mean[pairs];
  std::memcpy(density_mean, density.mean.data(), sizeof density_mean);
  std::memcpy(R0_mean, R0.mean.data(), sizeof R0_mean);
  Lanes density_sum[pairs] = {}, R0_sum[pairs] = {};
  for (int i = 0; i < n; ++i) {
    const double* x = density.samples[static_cast<std::size_t>(i)].data();
    const double* r = R0.samples[static_cast<std::size_t>(i)].data();
#pragma GCC unroll 6
    for (int k = 0; k < pairs; ++k) {
      Lanes v, w;
      std::memcpy(&v, x + 2 * k, sizeof v);
      std::memcpy(&w, r + 2 * k, sizeof w);
      const Lanes d = v - density_mean[k];
      const Lanes e = w - R0_mean[k];
      density_sum[k] += d * d;
      R0_sum[k] += e * e;
    }
  }
  SquaredDeviations out;
  std::memcpy(out.density.data(), density_sum, sizeof density_sum);
  std::memcpy(out.R0.data(), R0_sum, sizeof R0_sum);
  return out;
}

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

void append_density_distribution(std::string& line, const MonthlySeries& density, const MonthlySeries& R0, int n) {
  line.reserve(line.size() + 36 * 12);  // one allocation for the line's usual length
  const std::array<int, 12> above = above_one(R0, n);
  for (int m = 0; m < 12; ++m) {
    const double share =
        std::isnan(R0.mean[m]) ? std::numeric_limits<double>::quiet_NaN() : above[m] / static_cast<double>(n);
    append_fixed(line, share, 4, '\t');
  }
  const SquaredDeviations sums = squared_deviations(density, R0, n);
  for (int m = 0; m < 12; ++m) append_fixed(line, std::sqrt(sums.density[m] / n), 6, '\t');
  for (int m = 0; m < 12; ++m) append_fixed(line, std::sqrt(sums.R0[m] / n), 6, m < 11 ? '\t' : '\n');
}

void append_fixed_density_distribution(std::string& line, double value) {
  for (int m = 0; m < 12; ++m) append_fixed(line, value, 4, '\t');
  for (int k = 0; k < 24; ++k) append_fixed(line, value, 6, k < 23 ? '\t' : '\n');
}
