// The season screen's folding, its exp bounds and its two SIMD kernels.
// Nothing here reaches an output: a day is only decided where the bound below
// proves the exact R0 falls on the same side of 1; every other day is
// evaluated exactly.
//
// Why a decision equals the exact one. u = 2^-53; an IEEE operation on normal
// operands returns x (1 + d), |d| <= u (2^-64 in the extended type); a product
// or quotient of n such results carries (1 + t), |t| <= g(n) = nu / (1 - nu);
// a sum of non-negative terms carries the largest relative error of its terms
// plus its own rounding (no cancellation: muV + omegaV and E + 1 are the only
// sums of the chain).
//
// Both paths share, bit for bit, kh = k * fraction, num = occurrence * alpha,
// y = (-slope) * (mean - midpoint) and the day and draw values. Let R be the
// real number pc pb kh^2 IP [ps] num omegaV / (BA d pop muV (muV + omegaV)(e^y + 1))
// with BA = density_norm_b * density_norm_a and d = 1 for albopictus: R0's
// formula, R0 growing with every factor of its numerator, the density included.
// The screen folds it as R = Q / G, Q = I D (iteration and day factors),
// G = (e^y + 1)(mu + w), mu + w = muV + omegaV, or 1 + 0 where omegaV is in D.
//
// The screens keep k in [2^-40, 1], muV in [2^-20, 2^20], d in [2^-40, 1],
// omegaV in [2^-40, 2^20], pc, pb in [2^-40, 1] (0 allowed for day values),
// IP in [2^-20, 2^20], ps in [2^-20, 1], num in [2^-60, 2^60], pop in (10, 2^60]
// and |y| <= 200. Summing exponents, every intermediate of either path lies in
// [2^-700, 2^320], or is 0 when a zero day factor enters (then the exact R0 is
// exactly 0 and q = 0): every rounding obeys the model above, and no range test
// of the exact evaluation can print on a decided day.
//
// Exact path: the scale takes 3 extended roundings and 1 double, the C
// library's exp errs by at most 2^-52 (glibc: under 1 ulp), E + 1 one, the
// density 1, h 4, s 2, v at most 3, R0 2: R0 = R (1 + a), |a| <= 17u.
// Screen: D takes at most 11 roundings, I at most 4; any product of D with
// I, or with I times a constant, is Q c (1 + b), |b| <= g(17).
//
// The screen takes y from the window sum S instead of the mean S / w:
// y' = fl(fl(S a) - b), a = fl(-slope fl(1/w)), b = fl(-slope midpoint). With
// |slope| (|mean| + |midpoint|) <= 200 (the iteration screen), y and y' each lie
// within 5u * 200 of -slope (S/w - midpoint), so |y' - y| < 2.3e-13: e^y' / e^y
// is within 2.3e-13 of 1, which the bounds below absorb as stated.
//
// Precise test: E = screen_exp(y') = e^y (1 + e), |e| < 2.4e-7; g = (E + 1)(mu + w)
// and g (1 +- m) take 4 roundings: G (1 +- m)(1 + c), |c| <= 2.4e-7 + g(4). So
// q > g (1 + m) gives R0 > (1 + m)(1 - 2.5e-7) > 1, and q < g (1 - m) gives
// R0 < (1 - m)(1 + 2.5e-7) < 1, for m = 2^-20 = 9.5e-7 (1 +- m are exact).
//
// Coarse test: t = fl(y' fl(1/ln2)) is rounded to tau = N / 2^20 by the 1.5 * 2^32
// shift (exact for |t| < 2^31), and E' = 2^n (1 + f), n + f = tau, 0 <= f < 1, is
// built straight into the exponent and mantissa bits (|n| <= 290).
// |tau ln2 - y| <= ln2 (2^-21 + 290 * 2.3e-16) + 2.3e-13 < 3.32e-7, and 2^f <= 1 + f
// <= 1.0615 * 2^f on [0, 1), so e^y lies in [0.942 E', 1.000001 E'], hence
// c_lo (E' + 1) <= e^y + 1 <= c_hi (E' + 1) with c_lo = 0.942, c_hi = 1.000001.
// g = (E' + 1)(mu + w) takes 3 roundings. With I_a = fl(I A), A = fl((1 - m')/c_hi),
// fl(I_a D) > g gives R > (1 - g(21)) / (1 - m'), and with I_b = fl(I B),
// B = fl((1 + m')/c_lo), fl(I_b D) < g gives R < (1 + g(21)) / (1 + m'); with
// m' = 2^-40 (far above the 38u both need) R0 is then above 1, or below it.
//
// Block test: over a block of days, the least fl(I_a D) against the greatest g
// (and the greatest fl(I_b D) against the least g), the greatest and least y'
// taken at the block's least and greatest window sum. fl rounding is monotone,
// and so is every step from S to g (fl(S a) - b in S, one way or the other by
// the sign of a; the grid rounding; the bits of E' in tau; the sums and
// products of positive terms), so a block's decision implies the coarse test
// of each of its days.
#include "season/season_screen.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "common/logistic_function.h"
#include "common/vector_traits.h"
#include "season/window_sums.h"

namespace {

// The plain ranges of the bound; outside them a value goes exact.
bool in_range(double x, double lo, double hi) { return x >= lo && x <= hi; }  // NaN: false
bool zero_or_in_range(double x, double lo, double hi) { return x == 0 || in_range(x, lo, hi); }

constexpr double tiny = 0x1p-40;
constexpr double max_abs_y = 200;
constexpr double coarse_margin = 0x1p-40;
constexpr double c_lo = 0.942;
constexpr double c_hi = 1.000001;

bool omega_by_day(const CellInputs& cell) {
  return cell.disease == DiseaseKind::deng ||
         (cell.disease == DiseaseKind::zika && cell.species == SpeciesKind::aegypti);
}

// A cell runs exact when a temperature is not finite or the population is huge.
bool cell_in_range(const CellInputs& cell) {
  for (const double T : *cell.temps) {
    if (!std::isfinite(T)) return false;
  }
  return cell.population > 10 && cell.population <= 0x1p60;
}

// The day's share of R0, or NaN when one of its values leaves its range.
double day_factor(const CellInputs& cell, const DayTables& tables, int t, double ba, double& mu) {
  const bool aegypti = cell.species == SpeciesKind::aegypti;
  const double k = tables.k[t];
  const double muV = tables.muV[t];
  const double d = aegypti ? tables.d[t] : 1;
  const TemperatureRates& rates = tables.rates[t];
  mu = std::nan("");
  bool ok = !tables.muV_kept[t] && in_range(k, tiny, 1) && in_range(muV, 0x1p-20, 0x1p20) && in_range(d, tiny, 1);
  const double kh = k * human_bite_fraction(cell.species);
  double numerator = kh * kh;
  double denominator = ba;
  if (aegypti) denominator = denominator * d;
  denominator = denominator * cell.population;
  denominator = denominator * muV;
  if (omega_by_day(cell)) {
    // zika with aegypti tests omegaV against [0, 1]; dengue's is 0 below T0.
    const double omega = rates.omegaV;
    ok = ok && (cell.disease == DiseaseKind::deng ? zero_or_in_range(omega, tiny, 0x1p20) : in_range(omega, tiny, 1));
    numerator = numerator * omega;
    denominator = denominator * (muV + omega);
  }
  if (cell.disease == DiseaseKind::deng) {
    ok = ok && zero_or_in_range(rates.prob_c, tiny, 1) && zero_or_in_range(rates.prob_b, tiny, 1);
    numerator = numerator * rates.prob_c;
    numerator = numerator * rates.prob_b;
  }
  if (!ok) return std::nan("");
  mu = omega_by_day(cell) ? 1 : muV;
  return numerator / denominator;
}

// Every window mean is a rounded mean of at most 365 of the cell's days, so
// |mean| <= M (1 + 1e-13) for M the largest |T|; then |y| <= |slope| (M + |mid|)
// (1 + 2e-13), which the factor 1 + 2^-30 covers with its own roundings.
bool exponents_in_range(double max_abs_temperature, double slope, double midpoint) {
  const double bound = (std::fabs(slope) * (max_abs_temperature + std::fabs(midpoint))) * (1 + 0x1p-30);
  return bound <= max_abs_y;  // NaN: false
}

// The least and greatest of row[from] to row[to - 1], two days at a time.
// The sums of a cell the screen takes are finite, and min and max are exact,
// so any order gives the same bounds (a sum of -0 or +0 gives the same y).
void block_sum_range(const double* row, int from, int to, double& lo, double& hi) {
  __m128d l = _mm_set1_pd(row[from]), h = l;
  int t = from;
  for (; t + 2 <= to; t += 2) {
    const __m128d v = _mm_loadu_pd(row + t);
    l = _mm_min_pd(l, v);
    h = _mm_max_pd(h, v);
  }
  if (t < to) {
    const __m128d v = _mm_set1_pd(row[t]);
    l = _mm_min_pd(l, v);
    h = _mm_max_pd(h, v);
  }
  lo = _mm_cvtsd_f64(_mm_min_sd(l, _mm_unpackhi_pd(l, l)));
  hi = _mm_cvtsd_f64(_mm_max_sd(h, _mm_unpackhi_pd(h, h)));
}

}  // namespace

void fold_cell_days(const CellInputs& cell, const DayTables& tables, const WindowSums& sums,
                    const WindowLengths& lengths, ScreenDays& days) {
  days.usable = cell_in_range(cell);
  days.omega_by_day = omega_by_day(cell);
  days.max_abs_temperature = 0;
  for (const double T : *cell.temps) days.max_abs_temperature = std::fmax(days.max_abs_temperature, std::fabs(T));
  const double ba = static_cast<double>(density_norm_b(cell.species)) * density_norm_a(cell.species);
  days.screenable.fill(0);
  days.zero.fill(0);
  days.factor.fill(std::nan(""));  // the padding after day 364 stays NaN
  days.mu.fill(std::nan(""));
  for (int t = 0; t < days_in_year; ++t) {
    days.factor[t] = day_factor(cell, tables, t, ba, days.mu[t]);
    if (t < screened_days && !std::isnan(days.factor[t])) set_day(days.screenable, t);
    if (t < screened_days && days.factor[t] == 0) set_day(days.zero, t);
  }
  // Block ranges; a NaN anywhere in a block makes its range NaN, so the block
  // test fails and its days go through one by one.
  const double nan = std::nan("");
  for (int b = 0; b < screen_blocks; ++b) {
    const int from = b * block_days, to = std::min(from + block_days, screened_days);
    double lo = from < to ? days.factor[from] : nan, hi = lo, mu_lo = from < to ? days.mu[from] : nan, mu_hi = mu_lo;
    for (int t = from; t < to; ++t) {
      if (std::isnan(days.factor[t])) lo = hi = mu_lo = mu_hi = nan;
      if (std::isnan(lo)) break;
      lo = std::min(lo, days.factor[t]);
      hi = std::max(hi, days.factor[t]);
      mu_lo = std::min(mu_lo, days.mu[t]);
      mu_hi = std::max(mu_hi, days.mu[t]);
    }
    days.factor_min[b] = lo;
    days.factor_max[b] = hi;
    days.mu_min[b] = mu_lo;
    days.mu_max[b] = mu_hi;
  }
  for (int w = 1; w <= lengths.longest; ++w) {
    const double* row = window_sum_row(sums, lengths, w);
    if (row == nullptr) continue;
    double* lo = &days.sum_min[w * screen_blocks];
    double* hi = &days.sum_max[w * screen_blocks];
    for (int b = 0; b * block_days < screened_days; ++b) {
      const int from = b * block_days, to = std::min(from + block_days, screened_days);
      block_sum_range(row, from, to, lo[b], hi[b]);
    }
    lo[screen_blocks - 1] = hi[screen_blocks - 1] = nan;
  }
  prepare_month_factors(cell, tables, days.months);
}

ScreenIteration fold_iteration(const CellInputs& cell, const ScreenDays& days, const IterationInputs& it,
                               const double* sums, const DiseaseParams& drawn) {
  ScreenIteration s;
  s.sums = sums;
  const std::size_t blocks = static_cast<std::size_t>(std::clamp(it.window_days, 0, days_in_year)) * screen_blocks;
  s.sum_min = &days.sum_min[blocks];
  s.sum_max = &days.sum_max[blocks];
  const double neg_slope = -it.logistic[0];
  s.sum_slope = neg_slope * (1.0 / std::clamp(it.window_days, 1, days_in_year));
  s.slope_midpoint = neg_slope * it.logistic[1];
  const double num = cell.occurrence_prob * it.density_alpha;
  bool ok = sums != nullptr && it.window_days > 0 &&
            exponents_in_range(days.max_abs_temperature, it.logistic[0], it.logistic[1]) &&
            in_range(num, 0x1p-60, 0x1p60) && in_range(drawn.infectious_period, 0x1p-20, 0x1p20);
  double factor = num * drawn.infectious_period;
  if (cell.disease == DiseaseKind::deng) {
    ok = ok && in_range(drawn.ps, 0x1p-20, 1);
    factor = factor * drawn.ps;
  } else {
    // prob_c and prob_b are the iteration's: drawn, or fixed for zika with aegypti.
    ok = ok && in_range(drawn.prob_c, tiny, 1) && in_range(drawn.prob_b, tiny, 1);
    factor = factor * drawn.prob_c;
    factor = factor * drawn.prob_b;
  }
  if (!omega_by_day(cell)) {
    ok = ok && in_range(drawn.omegaV, tiny, 0x1p20);
    factor = factor * drawn.omegaV;
    s.omega = drawn.omegaV;
  }
  s.factor = factor;
  s.above_factor = factor * ((1 - coarse_margin) / c_hi);
  s.at_most_factor = factor * ((1 + coarse_margin) / c_lo);
  s.usable = ok;
  return s;
}

// screen_exp(y), |y| <= 200: n = nearest integer to t = fl(y * fl(1/ln2)) (the
// 1.5 * 2^52 shift rounds exactly for |t| < 2^51), r = fl(y - fl(n * C)) with
// C = fl(ln2), then 2^n p(r), p the degree-6 Taylor polynomial by Horner with
// coefficients fl(1/k!), 2^n put exactly into the exponent bits (|n| <= 289).
// r differs from y - n ln2 by at most 289 * 2^-54 (C) + 201u (the product) + u
// < 4e-14, and |r| <= ln2/2 + 1e-13 =: R. Taylor's remainder is at most
// R^7/7! e^R; the coefficients and Horner's 12 roundings add at most
// (u + g(12)) sum |r|^k/k! <= 13.1u e^R (products that underflow add under
// 2^-1070). Relative to e^r >= e^-R: e^2R (R^7/7! + 13.1u) = 2.3833e-7; with
// the reduction, |screen_exp(y) / e^y - 1| < 2.4e-7.
namespace {

constexpr double inv_ln2 = 1.4426950408889634;
constexpr double ln2 = 0.6931471805599453;
constexpr double shifter = 0x1.8p52;         // rounds to integers
constexpr double coarse_shifter = 0x1.8p32;  // rounds to multiples of 2^-20
constexpr double c2 = 1.0 / 2, c3 = 1.0 / 6, c4 = 1.0 / 24, c5 = 1.0 / 120, c6 = 1.0 / 720;
constexpr long long exponent_bias = 1023LL << 52;

}  // namespace

double screen_exp(double y) {
  if (!(std::fabs(y) <= max_abs_y)) return std::nan("");
  const double s = y * inv_ln2 + shifter;
  const double n = s - shifter;
  const double r = y - n * ln2;
  double p = c6;
  p = p * r + c5;
  p = p * r + c4;
  p = p * r + c3;
  p = p * r + c2;
  p = p * r + 1;
  p = p * r + 1;
  const std::int64_t e =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(n)) << 52) + exponent_bias;
  double scale;
  __builtin_memcpy(&scale, &e, sizeof scale);
  return p * scale;
}

double screen_coarse_exp(double y) {
  if (!(std::fabs(y) <= max_abs_y)) return std::nan("");
  const double s = y * inv_ln2 + coarse_shifter;
  std::int64_t bits, shift_bits;
  __builtin_memcpy(&bits, &s, sizeof bits);
  __builtin_memcpy(&shift_bits, &coarse_shifter, sizeof shift_bits);
  const std::int64_t e = static_cast<std::int64_t>(static_cast<std::uint64_t>(bits - shift_bits) << 32) + exponent_bias;
  double power;
  __builtin_memcpy(&power, &e, sizeof power);
  return power;
}

// What bits_to_power adds after shifting the bits of a shifted sum s left by
// `shift`: the bias minus the shifter's own bits, shifted alike (mod 2^64).
constexpr std::int64_t power_offset(double shifter_value, int shift) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(exponent_bias) -
                                   (std::bit_cast<std::uint64_t>(shifter_value) << shift));
}

// The kernels, one per instruction set, written once over a lane type. Every
// helper is inlined into the target("avx2") or baseline kernel that uses it,
// so no AVX vector crosses a call; GCC's ABI note on them does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"  // GCC reports it at the end of the file: not popped
namespace {

struct Sse2 {
  using V = __m128d;
  static constexpr int lanes = 2;
  static V set(double x) { return _mm_set1_pd(x); }
  static V load(const double* p) { return _mm_load_pd(p); }
  static V loadu(const double* p) { return _mm_loadu_pd(p); }
  static V add(V a, V b) { return _mm_add_pd(a, b); }
  static V sub(V a, V b) { return _mm_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm_mul_pd(a, b); }
  static V min(V a, V b) { return _mm_min_pd(a, b); }
  static V max(V a, V b) { return _mm_max_pd(a, b); }
  static int gt(V a, V b) { return _mm_movemask_pd(_mm_cmpgt_pd(a, b)); }
  static int lt(V a, V b) { return _mm_movemask_pd(_mm_cmplt_pd(a, b)); }
  // 2^(bits(s) - bits(shifter)) placed `shift` bits up, plus the exponent bias.
  // (bits(s) - bits(shifter)) << shift, plus the exponent bias, in two steps mod 2^64.
  static V bits_to_power(V s, std::int64_t offset, int shift) {
    const __m128i e = _mm_sll_epi64(_mm_castpd_si128(s), _mm_cvtsi32_si128(shift));
    return _mm_castsi128_pd(_mm_add_epi64(e, _mm_set1_epi64x(offset)));
  }
};

struct Avx2 {
  using V = __m256d;
  static constexpr int lanes = 4;
  __attribute__((target("avx2"))) static V set(double x) { return _mm256_set1_pd(x); }
  __attribute__((target("avx2"))) static V load(const double* p) { return _mm256_load_pd(p); }
  __attribute__((target("avx2"))) static V loadu(const double* p) { return _mm256_loadu_pd(p); }
  __attribute__((target("avx2"))) static V add(V a, V b) { return _mm256_add_pd(a, b); }
  __attribute__((target("avx2"))) static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
  __attribute__((target("avx2"))) static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  __attribute__((target("avx2"))) static V min(V a, V b) { return _mm256_min_pd(a, b); }
  __attribute__((target("avx2"))) static V max(V a, V b) { return _mm256_max_pd(a, b); }
  __attribute__((target("avx2"))) static int gt(V a, V b) {
    return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_GT_OQ));
  }
  __attribute__((target("avx2"))) static int lt(V a, V b) {
    return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_LT_OQ));
  }
  __attribute__((target("avx2"))) static V bits_to_power(V s, std::int64_t offset, int shift) {
    const __m256i e = _mm256_sll_epi64(_mm256_castpd_si256(s), _mm_cvtsi32_si128(shift));
    return _mm256_castsi256_pd(_mm256_add_epi64(e, _mm256_set1_epi64x(offset)));
  }
};

// screen_exp over lanes: the same operations in the same order.
template <typename S>
inline __attribute__((always_inline)) typename S::V exp_lanes(typename S::V y) {
  using V = typename S::V;
  const V shift = S::set(shifter);
  const V s = S::add(S::mul(y, S::set(inv_ln2)), shift);
  const V n = S::sub(s, shift);
  const V r = S::sub(y, S::mul(n, S::set(ln2)));
  V p = S::set(c6);
  p = S::add(S::mul(p, r), S::set(c5));
  p = S::add(S::mul(p, r), S::set(c4));
  p = S::add(S::mul(p, r), S::set(c3));
  p = S::add(S::mul(p, r), S::set(c2));
  p = S::add(S::mul(p, r), S::set(1.0));
  p = S::add(S::mul(p, r), S::set(1.0));
  return S::mul(p, S::bits_to_power(s, power_offset(shifter, 52), 52));
}

// The coarse power E' of a lane group of y.
template <typename S>
inline __attribute__((always_inline)) typename S::V coarse_lanes(typename S::V y) {
  return S::bits_to_power(S::add(S::mul(y, S::set(inv_ln2)), S::set(coarse_shifter)), power_offset(coarse_shifter, 32),
                          32);
}

// Blocks `lanes` at a time: a block is above 1 when its least q exceeds its
// greatest g, at most 1 when its greatest q is below its least g. Every
// operation on the way (products with positive factors, sums, the rounding
// to the 2^-20 grid, the bits of E') is monotone, so each day's own coarse
// test then holds as well: the block test decides nothing the day test would
// not. Returns the block bits.
template <typename S, bool drawn_omega>
inline __attribute__((always_inline)) void screen_blocks_of(const ScreenDays& days, const ScreenIteration& it,
                                                            std::uint32_t& above, std::uint32_t& at_most) {
  using V = typename S::V;
  const V sum_slope = S::set(it.sum_slope), slope_midpoint = S::set(it.slope_midpoint), one = S::set(1.0);
  const V above_factor = S::set(it.above_factor), at_most_factor = S::set(it.at_most_factor), omega = S::set(it.omega);
  above = at_most = 0;
  for (int b = 0; b < screen_blocks; b += S::lanes) {
    const V y_at_min = S::sub(S::mul(S::loadu(it.sum_min + b), sum_slope), slope_midpoint);
    const V y_at_max = S::sub(S::mul(S::loadu(it.sum_max + b), sum_slope), slope_midpoint);
    V g_high = S::add(coarse_lanes<S>(S::max(y_at_min, y_at_max)), one);
    V g_low = S::add(coarse_lanes<S>(S::min(y_at_min, y_at_max)), one);
    if (drawn_omega) {
      g_high = S::mul(g_high, S::add(S::load(&days.mu_max[b]), omega));
      g_low = S::mul(g_low, S::add(S::load(&days.mu_min[b]), omega));
    }
    above |= static_cast<std::uint32_t>(S::gt(S::mul(above_factor, S::load(&days.factor_min[b])), g_high)) << b;
    at_most |= static_cast<std::uint32_t>(S::lt(S::mul(at_most_factor, S::load(&days.factor_max[b])), g_low)) << b;
  }
}

// Per lane group of days t..t+lanes-1 (t a day of the year; lanes past day 364
// read padding that is never decided): the coarse
// test on E' from the exponent bits, then the precise one where the coarse one
// leaves a screenable day open. A NaN day factor fails every comparison.
template <typename S, bool drawn_omega>
inline __attribute__((always_inline)) void screen_group(const ScreenDays& days, const ScreenIteration& it, int t,
                                                        double margin, std::uint64_t& hi_bits, std::uint64_t& lo_bits) {
  using V = typename S::V;
  const unsigned group = (1u << S::lanes) - 1;
  const V one = S::set(1.0), omega = S::set(it.omega);
  // A group of days with factor 0 is at most 1 (q = 0 < g) without computing g.
  if (((days.zero[t / 64] >> (t % 64)) & group) == group) {
    lo_bits |= static_cast<std::uint64_t>(group) << (t % 64);
    return;
  }
  const V y = S::sub(S::mul(S::loadu(it.sums + t), S::set(it.sum_slope)), S::set(it.slope_midpoint));
  V g = S::add(coarse_lanes<S>(y), one);
  if (drawn_omega) g = S::mul(g, S::add(S::load(&days.mu[t]), omega));
  const V D = S::load(&days.factor[t]);
  int hi = S::gt(S::mul(S::set(it.above_factor), D), g);
  int lo = S::lt(S::mul(S::set(it.at_most_factor), D), g);
  const unsigned open = ((days.screenable[t / 64] >> (t % 64)) & group) & ~static_cast<unsigned>(hi | lo);
  if (open != 0) {
    V gp = S::add(exp_lanes<S>(y), one);
    if (drawn_omega) gp = S::mul(gp, S::add(S::load(&days.mu[t]), omega));
    const V q = S::mul(S::set(it.factor), D);
    hi |= S::gt(q, S::mul(gp, S::set(1 + margin)));
    lo |= S::lt(q, S::mul(gp, S::set(1 - margin)));
  }
  hi_bits |= static_cast<std::uint64_t>(hi) << (t % 64);
  lo_bits |= static_cast<std::uint64_t>(lo) << (t % 64);
}

// Blocks first; the days of a block the block test leaves open go group by group.
template <typename S, bool drawn_omega>
inline __attribute__((always_inline)) void screen_kernel(const ScreenDays& days, const ScreenIteration& it,
                                                         DayBits& above, DayBits& at_most, double margin) {
  above.fill(0);
  at_most.fill(0);
  if (!days.usable || !it.usable) return;  // nothing decided; the sums may be absent
  std::uint32_t block_above, block_at_most;
  screen_blocks_of<S, drawn_omega>(days, it, block_above, block_at_most);
  for (int b = 0; b * block_days < screened_days; ++b) {
    const int from = b * block_days, to = std::min(from + block_days, screened_days);
    const std::uint64_t block = ((std::uint64_t{1} << (to - from)) - 1) << (from % 64);
    std::uint64_t& hi_bits = above[from / 64];
    std::uint64_t& lo_bits = at_most[from / 64];
    if ((block_above >> b) & 1) {
      hi_bits |= block;
    } else if ((block_at_most >> b) & 1) {
      lo_bits |= block;
    } else {
      for (int t = from; t < to; t += S::lanes) screen_group<S, drawn_omega>(days, it, t, margin, hi_bits, lo_bits);
    }
  }
  // The last group reaches past day 364 into padding that is never decided.
  above[5] &= (std::uint64_t{1} << (screened_days - 320)) - 1;
  at_most[5] &= (std::uint64_t{1} << (screened_days - 320)) - 1;
}

}  // namespace

void screen_days_sse2(const ScreenDays& days, const ScreenIteration& it, DayBits& above, DayBits& at_most,
                      double margin) {
  if (days.omega_by_day) {
    screen_kernel<Sse2, false>(days, it, above, at_most, margin);
  } else {
    screen_kernel<Sse2, true>(days, it, above, at_most, margin);
  }
}

__attribute__((target("avx2"))) void screen_days_avx2(const ScreenDays& days, const ScreenIteration& it, DayBits& above,
                                                      DayBits& at_most, double margin) {
  if (days.omega_by_day) {
    screen_kernel<Avx2, false>(days, it, above, at_most, margin);
  } else {
    screen_kernel<Avx2, true>(days, it, above, at_most, margin);
  }
}

bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }

void screen_days(const ScreenDays& days, const ScreenIteration& it, DayBits& above, DayBits& at_most, double margin) {
  if (cpu_has_avx2()) {
    screen_days_avx2(days, it, above, at_most, margin);
  } else {
    screen_days_sse2(days, it, above, at_most, margin);
  }
}

namespace {

// Month starts are always exact: the monthly means need their R0.
constexpr DayBits month_starts = [] {
  DayBits bits{};
  for (const int t : MonthStart) bits[t / 64] |= std::uint64_t{1} << (t % 64);
  return bits;
}();

constexpr DayBits all_days = [] {
  DayBits bits{};
  for (int t = 0; t < days_in_year; ++t) bits[t / 64] |= std::uint64_t{1} << (t % 64);
  return bits;
}();
constexpr int last_day = days_in_year - 1;

}  // namespace

namespace {

// The twelve month starts' R0 of an iteration, two by two, into r0, and
// their bits into `above` for those above 1: false, with both as they were, when a value would print (a test of the
// density or of R0, the ps test) or is -0.0, for the one-at-a-time
// evaluation to make in day order. The window means, the density arguments
// and the scales are those the one-at-a-time evaluation forms.
template <RateSource source, bool scale_by_month>
bool month_starts_paired(const CellInputs& cell, const DayTables& tables, const IterationInputs& it,
                         const double* sums, double albopictus_scale, const MonthFactors& f, const DiseaseParams& drawn,
                         DailyR0& r0, DayBits& above) {
  alignas(16) MonthValues e, scale, density, R0;
  const Pair window = splat(std::min(it.window_days, days_in_year));
  const Pair neg_slope = splat(-it.logistic[0]);
  const Pair midpoint = splat(it.logistic[1]);
  for (int m = 0; m < months_in_year; m += 2) {
    const Pair mean = Pair{sums[MonthStart[m]], sums[MonthStart[m + 1]]} / window;
    const Pair y = neg_slope * (mean - midpoint);
    e[m] = std::exp(y[0]);
    e[m + 1] = std::exp(y[1]);
  }
  if (scale_by_month) {
    for (int m = 0; m < months_in_year; ++m) scale[m] = density_scale_of_day(cell, tables, it.density_alpha, MonthStart[m]);
  }
  PairInputs in = pair_inputs(f, albopictus_scale, cell.population, drawn);
  in.month_scale = scale.data();
  in.e = e.data();
  in.density = density.data();
  in.R0 = R0.data();
  PairBits seen = {0, 0};
  for (int m = 0; m < months_in_year; m += 2) seen |= evaluate_month_pair<source, true, scale_by_month>(in, m);
  if (!probes_in_range(seen)) return false;
  for (int m = 0; m < months_in_year; ++m) {
    const int t = MonthStart[m];
    r0[t] = R0[m];
    // Without a branch: whether R0 exceeds 1 is as good as random.
    above[t / 64] |= static_cast<std::uint64_t>(R0[m] > 1.0) << (t % 64);
  }
  return true;
}

template <bool scale_by_month>
bool month_starts_paired_dispatch(const CellInputs& cell, const DayTables& tables, const IterationInputs& it,
                                  const double* sums, double albopictus_scale, const MonthFactors& f,
                                  const DiseaseParams& drawn, DailyR0& r0, DayBits& above) {
  switch (f.source) {
    case RateSource::dengue:
      return month_starts_paired<RateSource::dengue, scale_by_month>(cell, tables, it, sums, albopictus_scale, f,
                                                                     drawn, r0, above);
    case RateSource::omegaV_by_month:
      return month_starts_paired<RateSource::omegaV_by_month, scale_by_month>(cell, tables, it, sums,
                                                                              albopictus_scale, f, drawn, r0, above);
    case RateSource::drawn:
      break;
  }
  return month_starts_paired<RateSource::drawn, scale_by_month>(cell, tables, it, sums, albopictus_scale, f, drawn,
                                                                r0, above);
}

}  // namespace

void screened_iteration(const CellInputs& cell, const DayTables& tables, const IterationInputs& it, const double* sums,
                        const ScreenDays& days, const DiseaseParams& drawn, double& muV, DailyR0& r0, ScreenedDays& out,
                        Diagnostics& diag) {
  const ScreenIteration s = fold_iteration(cell, days, it, sums, drawn);
  const bool screened = days.usable && s.usable;
  if (screened) {
    DayBits at_most;
    screen_days(days, s, out.above, at_most);
    for (int w = 0; w < 6; ++w) {
      out.exact[w] = (all_days[w] & ~(out.above[w] | at_most[w])) | month_starts[w];
      out.above[w] &= ~out.exact[w];
    }
  } else {
    out.above.fill(0);
    out.exact = all_days;
  }
  out.nan_day = false;
  DiseaseParams params = drawn;
  const double* means = sums != nullptr ? out.means.data() : nullptr;
  // The albopictus scale is the same quotient of the same operands on every
  // day (its denominator has no temperature): taken once per iteration.
  const bool albopictus = cell.species == SpeciesKind::albopictus;
  const double albopictus_scale = albopictus ? density_scale_of_day(cell, tables, it.density_alpha, 0) : 0;
  // Paired month starts print nothing, so the other days' lines keep their
  // order; R0 above 1 is neither NaN nor any test's.
  const MonthFactors& f = days.months;
  const bool paired = f.silent && f.with_R0 && sums != nullptr && it.window_days > 0 && !ps_test_prints(cell, drawn) &&
                      (albopictus ? month_starts_paired_dispatch<false>(cell, tables, it, sums, albopictus_scale, f,
                                                                        drawn, r0, out.above)
                                  : month_starts_paired_dispatch<true>(cell, tables, it, sums, albopictus_scale, f,
                                                                       drawn, r0, out.above));
  // The days left to evaluate one at a time. A paired month start leaves
  // behind what its evaluation would: the month's own muV (the factors keep
  // none), the disease rates being every day's own. In a screened cell no day
  // keeps the carried muV, so the month starts can simply be left out.
  DayBits one_by_one = out.exact;
  if (paired) {
    if (days.usable) {
      for (int w = 0; w < 6; ++w) one_by_one[w] &= ~month_starts[w];
    }
  }
  // The exact days in day order, so that their lines come out as in the exact run.
  for (int w = 0; w < 6; ++w) {
    for (std::uint64_t x = one_by_one[w]; x != 0; x &= x - 1) {
      const int t = w * 64 + __builtin_ctzll(x);
      if (paired && has_day(month_starts, t)) {
        muV = tables.muV[t];
        continue;
      }
      if (sums != nullptr) out.means[t] = window_mean(sums, it.window_days, t);
      const double scale = albopictus ? albopictus_scale : density_scale_of_day(cell, tables, it.density_alpha, t);
      const double density =
          evaluate_density_with(cell, tables, it, scale, day_mean_temperature(cell, it, means, t), t, diag);
      const double R0 = evaluate_R0(cell, tables, t, density, params, muV, diag);
      r0[t] = R0;
      if (R0 > 1.0) set_day(out.above, t);
      if (std::isnan(R0)) out.nan_day = true;
    }
  }
  // A decided day 364 leaves the carried rate as its evaluation would: a cell
  // the screen takes has no NaN temperature, so no day keeps the carried one.
  if (screened && !has_day(one_by_one, last_day)) muV = tables.muV[last_day];
}

void fill_representatives(const ScreenedDays& days, DailyR0& r0) {
  for (int t = 0; t < days_in_year; ++t) {
    if (!has_day(days.exact, t)) r0[t] = has_day(days.above, t) ? 2.0 : 0.0;
  }
}

int screened_season_length(const ScreenedDays& days, DailyR0& r0, double& length, Diagnostics& diag) {
  if (!days.nan_day) {
    length = season_length_from_bits(days.above);
    return 0;
  }
  fill_representatives(days, r0);
  return season_length(r0, length, diag);
}
