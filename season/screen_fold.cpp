// The season screen's folding: a suitable cell's day factors and block
// ranges once per cell, an iteration's factors once per iteration, each with
// the plain ranges outside which a value goes exact (screen_bounds.h).
#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "common/model/lanes.h"
#include "common/model/logistic_function.h"
#include "common/model/vector_traits.h"
#include "common/model/window_sums.h"
#include "season/season_screen.h"

namespace {

// The plain ranges of the bound; outside them a value goes exact.
bool in_range(double x, double lo, double hi) { return x >= lo && x <= hi; }  // NaN: false
bool zero_or_in_range(double x, double lo, double hi) { return x == 0 || in_range(x, lo, hi); }

constexpr double tiny = 0x1p-40;
constexpr double coarse_margin = screen_coarse_margin;
constexpr double c_lo = screen_c_lo;
constexpr double c_hi = screen_c_hi;

bool omega_by_day(const CellInputs& cell) {
  return cell.disease == DiseaseKind::deng ||
         (cell.disease == DiseaseKind::zika && cell.species == SpeciesKind::aegypti);
}

// A cell runs exact when a temperature is not finite or the population is
// huge; and when a temperature exceeds 1e300 in magnitude, so that every
// window sum of at most 365 days is finite.
bool cell_in_range(const CellInputs& cell) {
  for (const double T : *cell.temps) {
    if (!(std::fabs(T) <= 1e300)) return false;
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
  return bound <= screen_max_abs_y;  // NaN: false
}

// The least and greatest of row[from] to row[to - 1], two days at a time.
// The sums of a cell the screen takes are finite, and min and max are exact,
// so any order gives the same bounds (a sum of -0 or +0 gives the same y).
void block_sum_range(const double* row, int from, int to, double& lo, double& hi) {
  __m128d l = _mm_set1_pd(row[from]), h = l;
  int t = from;
#pragma GCC unroll 8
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

// The same for every decided block of a row, four days at a time (AVX2),
// into lo[b] and hi[b]: min and max are exact, so the same bounds. The 22
// whole blocks take four vectors each; the last (days 352 to 364) three and
// day 364 alone.
__attribute__((target("avx2"))) inline void reduce_range(__m256d l, __m256d h, double& lo, double& hi) {
  const __m128d l2 = _mm_min_pd(_mm256_castpd256_pd128(l), _mm256_extractf128_pd(l, 1));
  const __m128d h2 = _mm_max_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1));
  lo = _mm_cvtsd_f64(_mm_min_sd(l2, _mm_unpackhi_pd(l2, l2)));
  hi = _mm_cvtsd_f64(_mm_max_sd(h2, _mm_unpackhi_pd(h2, h2)));
}

__attribute__((target("avx2"))) void block_sum_ranges_avx2(const double* row, double* lo, double* hi) {
  static_assert(block_days == 16 && decided_blocks == 23 && screened_days == 22 * 16 + 13, "the blocks' shape");
  for (int b = 0; b < decided_blocks - 1; ++b) {
    const double* p = row + b * block_days;
    const __m256d v0 = _mm256_loadu_pd(p), v1 = _mm256_loadu_pd(p + 4);
    const __m256d v2 = _mm256_loadu_pd(p + 8), v3 = _mm256_loadu_pd(p + 12);
    reduce_range(_mm256_min_pd(_mm256_min_pd(v0, v1), _mm256_min_pd(v2, v3)),
                 _mm256_max_pd(_mm256_max_pd(v0, v1), _mm256_max_pd(v2, v3)), lo[b], hi[b]);
  }
  const double* p = row + (decided_blocks - 1) * block_days;
  const __m256d v0 = _mm256_loadu_pd(p), v1 = _mm256_loadu_pd(p + 4);
  const __m256d v2 = _mm256_loadu_pd(p + 8), v3 = _mm256_set1_pd(p[12]);
  reduce_range(_mm256_min_pd(_mm256_min_pd(v0, v1), _mm256_min_pd(v2, v3)),
               _mm256_max_pd(_mm256_max_pd(v0, v1), _mm256_max_pd(v2, v3)), lo[decided_blocks - 1],
               hi[decided_blocks - 1]);
}

// The least of lo[b] and the greatest of hi[b] over the decided blocks of
// word w (w = -1: of the whole year), or NaN for both when one is NaN or the
// word has no decided block.
void join_block_ranges(const double* lo, const double* hi, int w, double& out_lo, double& out_hi) {
  const int from = w < 0 ? 0 : 4 * w, to = w < 0 ? decided_blocks : std::min(4 * w + 4, decided_blocks);
  out_lo = out_hi = std::nan("");
  if (from >= to) return;
  double l = lo[from], h = hi[from];
  for (int b = from; b < to; ++b) {
    if (std::isnan(lo[b]) || std::isnan(hi[b])) return;
    l = std::min(l, lo[b]);
    h = std::max(h, hi[b]);
  }
  out_lo = l;
  out_hi = h;
}

// The same for the window sums of the decided blocks into the words and the
// year, without the NaN tests: the sums of a cell the screen takes are
// finite (cell_in_range), and those of another are never read. One value at
// a time: the block ranges were just stored one at a time, and a vector load
// of them would wait for the stores to retire.
__attribute__((optimize("no-tree-vectorize"))) void join_sum_ranges(const double* lo, const double* hi, double* word_lo,
                                                                    double* word_hi, double& year_lo, double& year_hi) {
  year_lo = lo[0];
  year_hi = hi[0];
  for (int w = 0; w < decided_words; ++w) {
    double l = lo[4 * w], h = hi[4 * w];
    for (int b = 4 * w + 1; b < std::min(4 * w + 4, decided_blocks); ++b) {
      l = std::min(l, lo[b]);
      h = std::max(h, hi[b]);
    }
    word_lo[w] = l;
    word_hi[w] = h;
    year_lo = std::min(year_lo, l);
    year_hi = std::max(year_hi, h);
  }
  for (int w = decided_words; w < screen_words; ++w) word_lo[w] = word_hi[w] = std::nan("");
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
  days.factor.fill(std::nan(""));  // the padding after day 364 stays NaN
  days.mu.fill(std::nan(""));
  for (int t = 0; t < days_in_year; ++t) {
    days.factor[t] = day_factor(cell, tables, t, ba, days.mu[t]);
    if (t < screened_days && !std::isnan(days.factor[t])) set_day(days.screenable, t);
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
  // The words' and the year's ranges from their blocks' (min and max are
  // exact); a NaN block makes them NaN, so their test fails.
  for (int w = 0; w < screen_words; ++w) {
    join_block_ranges(days.factor_min.data(), days.factor_max.data(), w, days.word_factor_min[w],
                      days.word_factor_max[w]);
    join_block_ranges(days.mu_min.data(), days.mu_max.data(), w, days.word_mu_min[w], days.word_mu_max[w]);
  }
  join_block_ranges(days.factor_min.data(), days.factor_max.data(), -1, days.year_factor_min, days.year_factor_max);
  join_block_ranges(days.mu_min.data(), days.mu_max.data(), -1, days.year_mu_min, days.year_mu_max);
  const bool avx2 = lanes_have_avx2();
  for (int w = 1; w <= lengths.longest; ++w) {
    const double* row = window_sum_row(sums, lengths, w);
    if (row == nullptr) continue;
    double* lo = &days.sum_min[w * screen_blocks];
    double* hi = &days.sum_max[w * screen_blocks];
    if (avx2) {
      block_sum_ranges_avx2(row, lo, hi);
    } else {
      for (int b = 0; b < decided_blocks; ++b) {
        const int from = b * block_days, to = std::min(from + block_days, screened_days);
        block_sum_range(row, from, to, lo[b], hi[b]);
      }
    }
    lo[screen_blocks - 1] = hi[screen_blocks - 1] = nan;
    join_sum_ranges(lo, hi, &days.word_sum_min[w * screen_words], &days.word_sum_max[w * screen_words],
                    days.year_sum_min[w], days.year_sum_max[w]);
  }
}

ScreenIteration fold_iteration(const CellInputs& cell, const ScreenDays& days, const IterationInputs& it,
                               const double* sums, const DiseaseParams& drawn) {
  const std::size_t window = static_cast<std::size_t>(std::clamp(it.window_days, 0, days_in_year));
  const double neg_slope = -it.logistic[0];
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
  double omega = 0;
  if (!omega_by_day(cell)) {
    ok = ok && in_range(drawn.omegaV, tiny, 0x1p20);
    factor = factor * drawn.omegaV;
    omega = drawn.omegaV;
  }
  // Every member at once: a default-built record would be zeroed first, a
  // string store slower than the fold itself.
  return ScreenIteration{.usable = ok,
                         .sums = sums,
                         .sum_min = &days.sum_min[window * screen_blocks],
                         .sum_max = &days.sum_max[window * screen_blocks],
                         .word_sum_min = &days.word_sum_min[window * screen_words],
                         .word_sum_max = &days.word_sum_max[window * screen_words],
                         .year_sum_min = days.year_sum_min[window],
                         .year_sum_max = days.year_sum_max[window],
                         .sum_slope = neg_slope * (1.0 / std::clamp(it.window_days, 1, days_in_year)),
                         .slope_midpoint = neg_slope * it.logistic[1],
                         .factor = factor,
                         .above_factor = factor * ((1 - coarse_margin) / c_hi),
                         .at_most_factor = factor * ((1 + coarse_margin) / c_lo),
                         .omega = omega};
}
