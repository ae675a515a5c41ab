// The season program's screen: which days of an iteration have an R0 that is
// certainly above 1 or certainly at most 1, decided from folded factors and a
// cheap exp with a proven error bound. Every other day, every month-start day
// and every day whose inputs could print is left to the exact evaluation.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/model/disease_params.h"
#include "common/model/evaluation.h"
#include "common/model/temperature.h"
#include "common/model/window_sums.h"
#include "season/screen_bounds.h"
#include "season/season_bits.h"
#include "season/season_stats.h"

// Every day goes through the screen; lane groups of 4 days reach 3 days past
// the year, into padding that is never decided.
constexpr int screened_days = days_in_year;
constexpr int padded_days = 368;

// The screen first takes blocks of 16 days whole (the last one has 12), from
// the ranges of their factors and window sums.
constexpr int block_days = 16;
constexpr int screen_blocks = 24;  // 23 blocks (the last of 13 days) and one that is never decided
constexpr int decided_blocks = (screened_days + block_days - 1) / block_days;  // 23
// Before the blocks, the words of 64 days (four blocks; the sixth has three),
// as the words of a DayBits.
constexpr int screen_words = 8;  // 6 words and two that are never decided
constexpr int decided_words = 6;

// A suitable cell's day factors, folded once per cell. A day whose factors
// leave their plain range holds NaN and is never decided.
struct ScreenDays {
  bool usable = false;        // false: every day of every iteration runs exact
  bool omega_by_day = false;  // omegaV is in the day factor (dengue, zika with aegypti)
  double max_abs_temperature = 0;
  DayBits screenable{};                                  // days whose factor is not NaN
  alignas(32) std::array<double, padded_days> factor{};  // D: the day's share of R0
  alignas(32) std::array<double, padded_days> mu{};      // muV, or 1 where omegaV is a day factor
  // Per block: the least and greatest D and mu (NaN when a day of the block
  // has no factor), and per window length the least and greatest sum.
  alignas(32) std::array<double, screen_blocks> factor_min{}, factor_max{}, mu_min{}, mu_max{};
  std::vector<double> sum_min = std::vector<double>((days_in_year + 1) * screen_blocks);
  std::vector<double> sum_max = std::vector<double>((days_in_year + 1) * screen_blocks);
  // The same per word, from its blocks' (NaN when one of them is).
  alignas(32) std::array<double, screen_words> word_factor_min{}, word_factor_max{}, word_mu_min{}, word_mu_max{};
  std::vector<double> word_sum_min = std::vector<double>((days_in_year + 1) * screen_words);
  std::vector<double> word_sum_max = std::vector<double>((days_in_year + 1) * screen_words);
  // The whole year as one block, tested first: the same ranges over all its
  // days (NaN when a day has no factor), the sums' per window length.
  double year_factor_min = 0, year_factor_max = 0, year_mu_min = 0, year_mu_max = 0;
  std::vector<double> year_sum_min = std::vector<double>(days_in_year + 1);
  std::vector<double> year_sum_max = std::vector<double>(days_in_year + 1);
};

// An iteration's factors; `usable` false when its draws, its row or its
// window leave their plain range and the whole iteration runs exact.
struct ScreenIteration {
  bool usable = false;
  const double* sums = nullptr;     // the iteration's window sums by day
  const double* sum_min = nullptr;  // and by block
  const double* sum_max = nullptr;
  const double* word_sum_min = nullptr;  // by word
  const double* word_sum_max = nullptr;
  double year_sum_min = 0;  // and over the whole year
  double year_sum_max = 0;
  double sum_slope = 0;       // -logistic_slope / window: y ~ sum * sum_slope - slope_midpoint
  double slope_midpoint = 0;  // -logistic_slope * logistic_midpoint
  double factor = 0;          // I: the iteration's share of R0
  double above_factor = 0;    // I (1 - m') / c_hi, for the coarse test of R0 > 1
  double at_most_factor = 0;  // I (1 + m') / c_lo, for the coarse test of R0 <= 1
  double omega = 0;           // omegaV where it is drawn, else 0
};

// Folds the day tables of a suitable cell (tables prepared for `cell`) and
// the block ranges of its window sums.
void fold_cell_days(const CellInputs& cell, const DayTables& tables, const WindowSums& sums,
                    const WindowLengths& lengths, ScreenDays& days);

// Folds an iteration of a folded cell: its row's inputs, the window sums it
// reads (window_sum_row; nullptr makes it unusable) and its drawn disease parameters.
ScreenIteration fold_iteration(const CellInputs& cell, const ScreenDays& days, const IterationInputs& it,
                               const double* sums, const DiseaseParams& drawn);

// Sets the above and at-most bits of days 0 to screened_days - 1 that the
// screen decides; all other bits are cleared. Dispatches to AVX2 where the
// processor has it, SSE2 otherwise; both give the same bits. The whole year
// is tested first as one block, then its words of 64 days, then the blocks of
// 16 days of the words left open (all by the coarse bound, an exp bound from
// the exponent bits alone), then each day of the blocks left open by the
// precise test.
void screen_days(const ScreenDays& days, const ScreenIteration& it, DayBits& above, DayBits& at_most,
                 double margin = screen_margin);

// The two instruction-set variants, for tests; avx2 only where supported.
void screen_days_sse2(const ScreenDays& days, const ScreenIteration& it, DayBits& above, DayBits& at_most,
                      double margin);
void screen_days_avx2(const ScreenDays& days, const ScreenIteration& it, DayBits& above, DayBits& at_most,
                      double margin);
bool cpu_has_avx2();

// What an iteration's days came to: `exact` marks the days evaluated exactly
// (their R0 is in the DailyR0), `above` every day whose R0 is above 1.
struct ScreenedDays {
  DayBits above{};
  DayBits exact{};
  bool nan_day = false;                    // an exact day's R0 is NaN
  std::array<double, days_in_year> means;  // window means, set on the exact days only (left unset otherwise)
};

// One iteration of a suitable cell: screens the days (unless the cell or the
// iteration is not usable, when every day is exact), takes the twelve month
// starts' R0 from `month_R0` where they were evaluated in lanes (nullptr:
// one of them would print, and they go with the other exact days), then
// evaluates the other exact days in day order (the month starts among them
// without month_R0), storing their R0, and leaves `muV` as after day 364.
// `sums` is the iteration's window_sum_row; without one each exact day takes
// its mean on the spot.
void screened_iteration(const CellInputs& cell, const DayTables& tables, const IterationInputs& it, const double* sums,
                        const ScreenDays& days, const DiseaseParams& drawn, const double* month_R0, double& muV,
                        DailyR0& r0, ScreenedDays& out, Diagnostics& diag);

// Writes a representative into every day that was not exact: 2 above 1, 0
// at most 1. The season scan only compares with 1, so it gives the same length.
void fill_representatives(const ScreenedDays& days, DailyR0& r0);

// The iteration's season length: from the bits when no day is NaN, else by
// the day-by-day scan over the representatives. Returns 1 after a stop.
int screened_season_length(const ScreenedDays& days, DailyR0& r0, double& length, Diagnostics& diag);

// The screen's two exps, for |y| <= 200 (NaN elsewhere), exposed for their
// bound tests: 2^n times a degree-4 Taylor polynomial, within screen_exp_bound
// (8.4e-5) of e^y;
// and E' = 2^n (1 + f) from the exponent bits, with e^y in [0.942 E', 1.000001 E'].
double screen_exp(double y);
double screen_coarse_exp(double y);
