// The season screen's two exps with their error bounds, and its SIMD kernels
// (SSE2, and AVX2 where the processor has it), which give the same bits.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "common/model/lanes.h"
#include "season/season_screen.h"

namespace {

constexpr double max_abs_y = screen_max_abs_y;

}  // namespace

// screen_exp(y), |y| <= 200: n = nearest integer to t = fl(y * fl(1/ln2)) (the
// 1.5 * 2^52 shift rounds exactly for |t| < 2^51), r = fl(y - fl(n * C)) with
// C = fl(ln2), then 2^n p(r), p the degree-4 Taylor polynomial with
// coefficients fl(1/k!), 2^n put exactly into the exponent bits (|n| <= 289).
// p goes by Estrin's scheme, (1 + r) + r2 ((c2 + c3 r) + c4 r2) with
// r2 = fl(r r), whose chain of dependent operations is half of Horner's: the
// exp is on the day test's critical path, and four degrees fewer than six
// leave under 1e-4 of the days' R0 to the exact path. Each term c_k r^k
// passes at most 6 roundings on its way (c4 r^4: r2 twice, two products, two
// sums), within the 12 of the bound below.
// r differs from y - n ln2 by at most 289 * 2^-54 (C) + 201u (the product) + u
// < 4e-14, and |r| <= ln2/2 + 1e-13 =: R. Taylor's remainder is at most
// R^5/5! e^R; the coefficients and at most 12 roundings per term add at most
// (u + g(12)) sum |r|^k/k! <= 13.1u e^R (products that underflow add under
// 2^-1070). Relative to e^r >= e^-R: e^2R (R^5/5! + 13.1u) = 8.3335e-5; with
// the reduction, |screen_exp(y) / e^y - 1| < 8.4e-5.
namespace {

constexpr double inv_ln2 = 1.4426950408889634;
constexpr double ln2 = 0.6931471805599453;
constexpr double shifter = 0x1.8p52;         // rounds to integers
constexpr double coarse_shifter = 0x1.8p32;  // rounds to multiples of 2^-20
constexpr double c2 = 1.0 / 2, c3 = 1.0 / 6, c4 = 1.0 / 24;
constexpr long long exponent_bias = 1023LL << 52;

}  // namespace

double screen_exp(double y) {
  if (!(std::fabs(y) <= max_abs_y)) return std::nan("");
  const double s = y * inv_ln2 + shifter;
  const double n = s - shifter;
  const double r = y - n * ln2;
  const double r2 = r * r;
  const double a = r + 1;
  const double b = c3 * r + c2;
  const double p = a + r2 * (b + c4 * r2);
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
  const V r2 = S::mul(r, r);
  const V a = S::add(r, S::set(1.0));
  const V b = S::add(S::mul(S::set(c3), r), S::set(c2));
  const V p = S::add(a, S::mul(r2, S::add(b, S::mul(S::set(c4), r2))));
  return S::mul(p, S::bits_to_power(s, power_offset(shifter, 52), 52));
}

// The coarse power E' of a lane group of y.
template <typename S>
inline __attribute__((always_inline)) typename S::V coarse_lanes(typename S::V y) {
  return S::bits_to_power(S::add(S::mul(y, S::set(inv_ln2)), S::set(coarse_shifter)), power_offset(coarse_shifter, 32),
                          32);
}

// The block test on lanes of blocks, from their least and greatest window
// sums, D and mu: a block is above 1 when its least q exceeds its greatest g,
// at most 1 when its greatest q is below its least g. Every operation on the
// way (products with positive factors, sums, the rounding to the 2^-20 grid,
// the bits of E') is monotone, so each day's own coarse test then holds as
// well: the block test decides nothing the day test would not, for a block of
// any set of days (the whole year among them). Sets the lanes' bits.
template <typename S, bool drawn_omega>
inline __attribute__((always_inline)) void block_test(const ScreenIteration& it, typename S::V sum_min,
                                                      typename S::V sum_max, typename S::V factor_min,
                                                      typename S::V factor_max, typename S::V mu_min,
                                                      typename S::V mu_max, int& above, int& at_most) {
  using V = typename S::V;
  const V sum_slope = S::set(it.sum_slope), slope_midpoint = S::set(it.slope_midpoint), one = S::set(1.0);
  const V omega = S::set(it.omega);
  const V y_at_min = S::sub(S::mul(sum_min, sum_slope), slope_midpoint);
  const V y_at_max = S::sub(S::mul(sum_max, sum_slope), slope_midpoint);
  V g_high = S::add(coarse_lanes<S>(S::max(y_at_min, y_at_max)), one);
  V g_low = S::add(coarse_lanes<S>(S::min(y_at_min, y_at_max)), one);
  if (drawn_omega) {
    g_high = S::mul(g_high, S::add(mu_max, omega));
    g_low = S::mul(g_low, S::add(mu_min, omega));
  }
  above = S::gt(S::mul(S::set(it.above_factor), factor_min), g_high);
  at_most = S::lt(S::mul(S::set(it.at_most_factor), factor_max), g_low);
}

// The block test on lanes of ranges from index i: of blocks (the ScreenDays
// block ranges and the iteration's sum_min and sum_max) or of words.
template <typename S, bool drawn_omega>
inline __attribute__((always_inline)) void ranges_test(const ScreenIteration& it, const double* sum_min,
                                                       const double* sum_max, const double* factor_min,
                                                       const double* factor_max, const double* mu_min,
                                                       const double* mu_max, int i, int& above, int& at_most) {
  block_test<S, drawn_omega>(it, S::loadu(sum_min + i), S::loadu(sum_max + i), S::load(factor_min + i),
                             S::load(factor_max + i), S::load(mu_min + i), S::load(mu_max + i), above, at_most);
}

// The whole year as one block (in every lane; lane 0 is read): 1 when all
// its days are above 1, -1 when all are at most 1, else 0.
template <typename S, bool drawn_omega>
inline __attribute__((always_inline)) int screen_year(const ScreenDays& days, const ScreenIteration& it) {
  int hi, lo;
  block_test<S, drawn_omega>(it, S::set(it.year_sum_min), S::set(it.year_sum_max), S::set(days.year_factor_min),
                             S::set(days.year_factor_max), S::set(days.year_mu_min), S::set(days.year_mu_max), hi, lo);
  // Above wins as in the blocks (both cannot hold).
  return (hi & 1) != 0 ? 1 : (lo & 1) != 0 ? -1 : 0;
}

// The precise test of the days t..t+lanes-1 (t a day of the year; lanes
// past day 364 read padding that is never decided): their above and at-most
// bits. A NaN day factor fails both comparisons; a zero one gives q = 0 < g,
// at most 1, as its exact R0 of 0 is. The coarse test of the days is not run:
// in the blocks the block test leaves open (where the season starts or ends)
// it left a third of the groups to this test anyway, and the branch on it was
// as good as random. A day the coarse test would decide and this one not (R0
// within about 2e-4 of 1) goes exact, which gives the same bits.
template <typename S, bool drawn_omega>
inline __attribute__((always_inline)) void day_test(const ScreenDays& days, const ScreenIteration& it, int t,
                                                    double margin, int& hi, int& lo) {
  using V = typename S::V;
  const V y = S::sub(S::mul(S::loadu(it.sums + t), S::set(it.sum_slope)), S::set(it.slope_midpoint));
  V g = S::add(exp_lanes<S>(y), S::set(1.0));
  if (drawn_omega) g = S::mul(g, S::add(S::load(&days.mu[t]), S::set(it.omega)));
  const V q = S::mul(S::set(it.factor), S::load(&days.factor[t]));
  hi = S::gt(q, S::mul(g, S::set(1 + margin)));
  lo = S::lt(q, S::mul(g, S::set(1 - margin)));
}

// The 16 days of block b, lane group by lane group, into their 16 bits of
// the block's word (the last block's 3 days past the year are cleared later).
template <typename S, bool drawn_omega>
inline __attribute__((always_inline)) void screen_open_block(const ScreenDays& days, const ScreenIteration& it, int b,
                                                             double margin, DayBits& above, DayBits& at_most) {
  unsigned hi_days = 0, lo_days = 0;
  const int from = b * block_days;
#pragma GCC unroll 8
  for (int k = 0; k < block_days; k += S::lanes) {
    int hi, lo;
    day_test<S, drawn_omega>(days, it, from + k, margin, hi, lo);
    hi_days |= static_cast<unsigned>(hi) << k;
    lo_days |= static_cast<unsigned>(lo) << k;
  }
  const unsigned shift = 16 * (static_cast<unsigned>(b) % 4);
  above[b / 4] |= static_cast<std::uint64_t>(hi_days) << shift;
  at_most[b / 4] |= static_cast<std::uint64_t>(lo_days) << shift;
}

// The blocks of 16 days tile the words of a DayBits four to a word; a block
// bit expands to its 16 day bits (block 22 reaches past day 364, cleared below).
static_assert(block_days == 16 && screen_words * 64 >= padded_days, "four blocks to a 64-bit word of days");
constexpr std::array<std::uint64_t, 16> block_expansion = [] {
  std::array<std::uint64_t, 16> bits{};
  for (unsigned x = 0; x < 16; ++x) {
    for (int k = 0; k < 4; ++k) {
      if ((x >> k) & 1) bits[x] |= std::uint64_t{0xffff} << (16 * k);
    }
  }
  return bits;
}();

// The four blocks of word w (the sixth word's fourth is never decided), then
// the days of those the block test leaves open.
template <typename S, bool drawn_omega>
inline __attribute__((always_inline)) void screen_word_blocks(const ScreenDays& days, const ScreenIteration& it, int w,
                                                              double margin, DayBits& above, DayBits& at_most) {
  unsigned hi_blocks = 0, lo_blocks = 0;
  for (int k = 0; k < 4; k += S::lanes) {
    int hi, lo;
    ranges_test<S, drawn_omega>(it, it.sum_min, it.sum_max, days.factor_min.data(), days.factor_max.data(),
                                days.mu_min.data(), days.mu_max.data(), 4 * w + k, hi, lo);
    hi_blocks |= static_cast<unsigned>(hi) << k;
    lo_blocks |= static_cast<unsigned>(lo) << k;
  }
  // A block above 1 is not also at most 1 (its least q would exceed its
  // greatest g while its greatest q stayed below its least g); above wins as
  // it would.
  const unsigned blocks = 4 * w + 4 <= decided_blocks ? 15u : (1u << (decided_blocks - 4 * w)) - 1;
  hi_blocks &= blocks;
  lo_blocks &= blocks & ~hi_blocks;
  above[w] = block_expansion[hi_blocks];
  at_most[w] = block_expansion[lo_blocks];
  for (unsigned open = blocks & ~(hi_blocks | lo_blocks); open != 0; open &= open - 1) {
    screen_open_block<S, drawn_omega>(days, it, 4 * w + __builtin_ctz(open), margin, above, at_most);
  }
}

// The year, then its words of 64 days, then the blocks of the words left
// open, then the days of the blocks left open.
template <typename S, bool drawn_omega>
inline __attribute__((always_inline)) void screen_kernel(const ScreenDays& days, const ScreenIteration& it,
                                                         DayBits& above, DayBits& at_most, double margin) {
  above.fill(0);
  at_most.fill(0);
  if (!days.usable || !it.usable) return;  // nothing decided; the sums may be absent
  constexpr std::uint64_t last_word = (std::uint64_t{1} << (screened_days - 320)) - 1;
  if (const int year = screen_year<S, drawn_omega>(days, it); year != 0) {
    DayBits& decided = year > 0 ? above : at_most;
    decided.fill(~std::uint64_t{0});
    decided[5] = last_word;
    return;
  }
  // Words past the sixth hold NaN ranges: never decided, never read.
  unsigned hi_words = 0, lo_words = 0;
  for (int w = 0; w < screen_words; w += S::lanes) {
    int hi, lo;
    ranges_test<S, drawn_omega>(it, it.word_sum_min, it.word_sum_max, days.word_factor_min.data(),
                                days.word_factor_max.data(), days.word_mu_min.data(), days.word_mu_max.data(), w, hi,
                                lo);
    hi_words |= static_cast<unsigned>(hi) << w;
    lo_words |= static_cast<unsigned>(lo) << w;
  }
  for (int w = 0; w < 6; ++w) {
    if ((hi_words >> w) & 1) {
      above[w] = ~std::uint64_t{0};
    } else if ((lo_words >> w) & 1) {
      at_most[w] = ~std::uint64_t{0};
    } else {
      screen_word_blocks<S, drawn_omega>(days, it, w, margin, above, at_most);
    }
  }
  // The last word, block and group reach past day 364 into padding that is never decided.
  above[5] &= last_word;
  at_most[5] &= last_word;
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

bool cpu_has_avx2() { return lanes_have_avx2(); }

void screen_days(const ScreenDays& days, const ScreenIteration& it, DayBits& above, DayBits& at_most, double margin) {
  if (cpu_has_avx2()) {
    screen_days_avx2(days, it, above, at_most, margin);
  } else {
    screen_days_sse2(days, it, above, at_most, margin);
  }
}
