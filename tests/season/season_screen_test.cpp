// The season screen against the exact evaluation: its exp bounds, its
// decisions on (iteration, day) pairs of realistic and hostile cells, R0
// hovering at 1, and whole screened iterations against the exact loop.
#include "season/season_screen.h"

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/model/month_batch.h"
#include "common/model/reference_evaluation.h"
#include "common/model/window_sums.h"
#include "support/test_support.h"

namespace {

const double nan_v = std::numeric_limits<double>::quiet_NaN();
const double inf_v = std::numeric_limits<double>::infinity();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Combo {
  SpeciesKind species;
  DiseaseKind disease;
};
const Combo combos[] = {{SpeciesKind::albopictus, DiseaseKind::chik}, {SpeciesKind::albopictus, DiseaseKind::deng},
                        {SpeciesKind::albopictus, DiseaseKind::zika}, {SpeciesKind::aegypti, DiseaseKind::chik},
                        {SpeciesKind::aegypti, DiseaseKind::deng},    {SpeciesKind::aegypti, DiseaseKind::zika}};

ParamRow row(double alpha, double window, double slope, double midpoint) {
  return {0, 0, 0, 0, alpha, window, slope, midpoint};
}

// Monthly means of a warm cell, shifted.
DailyTemps warm_year(double shift) {
  const std::array<double, 12> monthly = {6.0, 6.5, 9.4, 14.7, 19.0, 23.3, 25.5, 24.3, 21.9, 17.2, 12.1, 8.1};
  std::array<double, 12> m;
  for (int i = 0; i < 12; ++i) m[i] = monthly[i] + shift;
  DailyTemps t;
  from_monthly_to_daily_Temp(m, t);
  return t;
}

// A year that visits every range the model's tests and cuts care about:
// below -21.93 (k < 0), 0 to T0, the Briere cuts, d > 1 above 38.69, the NaN
// omegaV above 43.05 and 45.9, and 52 where e2 no longer underflows.
DailyTemps hostile_year() {
  DailyTemps t;
  const double points[] = {-30, -21.93, -5, 5, 10.39, 15.84, 25, 36.4, 36.82, 37.46, 38.7, 43.1, 46, 52, 30};
  for (int d = 0; d < days_in_year; ++d) t[d] = points[d % 15] + 0.01 * (d / 15);
  return t;
}

// The run-wide pieces a screened cell needs, set up as the driver does.
struct Cell {
  DailyTemps temps;
  CellInputs inputs;
  DayTables tables;
  ScreenDays days;
  WindowLengths lengths;
  WindowSums sums;
  Cell(const Combo& c, const DailyTemps& t, double occurrence, double population, const std::vector<ParamRow>& rows)
      : temps(t), inputs{c.species, c.disease, &temps, occurrence, population} {
    prepare_day_tables(inputs, tables);
    std::vector<int> windows;
    for (const ParamRow& r : rows) windows.push_back(window_days(r));
    lengths = window_lengths(windows);
    fill_window_sums(temps, lengths, sums);
    fold_cell_days(inputs, tables, sums, lengths, days);
  }
  const double* sum_row(const IterationInputs& it) const { return window_sum_row(sums, lengths, it.window_days); }
  // The literal evaluation of one day, every model function on the spot.
  double exact_R0(const IterationInputs& it, int t, DiseaseParams& params, double& muV, Diagnostics& diag) {
    return reference_R0(inputs, t, reference_density(inputs, it, t, diag), params, muV, diag);
  }
};

// The draws of an iteration from a generator of its own.
DiseaseParams draws(const Combo& c, unsigned long seed) {
  gsl_rng* g = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(g, seed);
  DiseaseParams p;
  draw_disease_params(c.disease, c.species, g, p);
  gsl_rng_free(g);
  return p;
}

std::vector<ParamRow> realistic_rows(int n, unsigned long seed) {
  gsl_rng* g = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(g, seed);
  std::vector<ParamRow> rows;
  for (int i = 0; i < n; ++i) {
    rows.push_back(
        row(std::exp(gsl_ran_flat(g, 0, 8)), gsl_ran_flat(g, 1, 60), gsl_ran_flat(g, 0.1, 1), gsl_ran_flat(g, 10, 20)));
  }
  gsl_rng_free(g);
  return rows;
}

std::vector<ParamRow> hostile_rows() {
  return {row(300, 14, 0.4, 16),  row(-300, 14, 0.4, 16),  row(0, 14, 0.4, 16),      row(1e30, 14, 0.4, 16),
          row(300, 0.4, 0.4, 16), row(300, 400, 0.4, 16),  row(300, 1, 0, 16),       row(300, 14, 5, 16),
          row(300, 14, 1e3, 16),  row(300, 14, nan_v, 16), row(300, 14, 0.4, inf_v), row(1e-25, 14, 0.4, 16),
          row(300, -3, 0.4, 16),  row(inf_v, 14, 0.4, 16), row(300, 14, -0.7, 16),   row(5e3, 60, 1, 20)};
}

// Checks every decided day of one iteration against its exact evaluation,
// day by day in order (the carried muV as in the exact run).
// The decided days' bits into `decided_days` where given.
void check_decisions(Cell& cell, const Combo& c, const ParamRow& r, unsigned long seed, double margin, double& muV,
                     int& decided, int& wrong, DayBits* decided_days = nullptr) {
  const IterationInputs it = iteration_inputs(r);
  DiseaseParams params = draws(c, seed);
  const ScreenIteration s = fold_iteration(cell.inputs, cell.days, it, cell.sum_row(it), params);
  DayBits above, at_most;
  screen_days_sse2(cell.days, s, above, at_most, margin);
  if (decided_days != nullptr) {
    for (int w = 0; w < 6; ++w) (*decided_days)[w] = above[w] | at_most[w];
  }
  if (cpu_has_avx2()) {
    DayBits above4, at_most4;
    screen_days_avx2(cell.days, s, above4, at_most4, margin);
    EXPECT_EQ(above4, above);
    EXPECT_EQ(at_most4, at_most);
  }
  Diagnostics diag;
  for (int t = 0; t < days_in_year; ++t) {
    const std::size_t before = diag.text.size();
    const double R0 = cell.exact_R0(it, t, params, muV, diag);
    const bool printed = diag.text.size() != before;
    const bool hi = has_day(above, t), lo = has_day(at_most, t);
    ASSERT_FALSE(hi && lo) << "day " << t;
    if (!hi && !lo) continue;
    ++decided;
    if (printed || (hi && !(R0 > 1)) || (lo && !(R0 <= 1))) ++wrong;
  }
}

}  // namespace

TEST(ScreenExp, StaysWithinItsProvenBounds) {
  double worst = 0;
  for (int i = -2000000; i <= 2000000; ++i) {
    const double y = std::fmax(-200.0, std::fmin(200.0, i * 1e-4 + (i % 7) * 1.1e-9));
    const double e = std::exp(y);
    worst = std::fmax(worst, std::fabs(screen_exp(y) / e - 1));
    const double coarse = screen_coarse_exp(y);
    ASSERT_LE(screen_c_lo * coarse, e) << y;
    ASSERT_GE(screen_c_hi * coarse, e) << y;
  }
  EXPECT_LT(worst, screen_exp_bound);
  EXPECT_GT(worst, 1e-8);  // the polynomial's error is real: the margin must cover it
  EXPECT_TRUE(std::isnan(screen_exp(200.5)));
  EXPECT_TRUE(std::isnan(screen_coarse_exp(nan_v)));
}

// Realistic and hostile cells, every species and disease: a decided day's
// exact R0 lies on the decided side and its evaluation prints nothing; the
// SSE2 and AVX2 kernels give the same bits.
TEST(ScreenDecisions, AgreeWithTheExactEvaluationOnEveryDecidedDay) {
  for (const Combo& c : combos) {
    int decided = 0, wrong = 0;
    double muV = -999;
    const std::vector<ParamRow> realistic = realistic_rows(40, 5);
    const std::vector<ParamRow> hostile = hostile_rows();
    unsigned long seed = 1;
    Cell warm(c, warm_year(2), 0.6, 2500, realistic);
    for (const ParamRow& r : realistic) check_decisions(warm, c, r, ++seed, screen_margin, muV, decided, wrong);
    Cell hot(c, hostile_year(), 0.9, 10.5, hostile);
    for (const ParamRow& r : hostile) check_decisions(hot, c, r, ++seed, screen_margin, muV, decided, wrong);
    Cell crowded(c, warm_year(6), 0.7, 1e15, hostile);
    for (const ParamRow& r : hostile) check_decisions(crowded, c, r, ++seed, screen_margin, muV, decided, wrong);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(decided, 10000);  // the screen does decide most days
  }
}

TEST(ScreenDecisions, CellsAndDaysOutsideThePlainRangesGoExact) {
  const Combo albo_deng{SpeciesKind::albopictus, DiseaseKind::deng};
  const std::vector<ParamRow> rows = {row(300, 14, 0.4, 16)};
  DailyTemps t = warm_year(0);
  t[200] = nan_v;
  EXPECT_FALSE(Cell(albo_deng, t, 0.5, 1000, rows).days.usable);
  t[200] = inf_v;
  EXPECT_FALSE(Cell(albo_deng, t, 0.5, 1000, rows).days.usable);
  EXPECT_FALSE(Cell(albo_deng, warm_year(0), 0.5, 0x1p61, rows).days.usable);
  EXPECT_TRUE(Cell(albo_deng, warm_year(0), 0.5, 10.5, rows).days.usable);

  // The hostile year's days whose tests print or whose rates are NaN hold no factor.
  const Cell aegypti(Combo{SpeciesKind::aegypti, DiseaseKind::deng}, hostile_year(), 0.5, 1000, rows);
  for (int d = 0; d < screened_days; ++d) {
    const double T = aegypti.temps[d];
    // k below 0, d above 1; between T0 and the cuts every rate is plain.
    const bool plain = T > 10.68 && T < 35;
    const bool printing = T < -21.93 || T > 38.69;
    if (plain || printing) {
      EXPECT_EQ(has_day(aegypti.days.screenable, d), plain) << T;
    }
  }
}

// R0 within a few units in the last place of 1 and a little further out:
// the proven margin never decides wrong; no margin at all does.
TEST(ScreenDecisions, HoveringAtOneNeedsTheProvenMargin) {
  int wrong_with_margin = 0, wrong_without = 0, decided_far = 0;
  for (const Combo& c : combos) {
    const std::vector<ParamRow> base = realistic_rows(12, 11);
    Cell cell(c, warm_year(3), 0.6, 2500, base);
    for (std::size_t i = 0; i < base.size(); ++i) {
      const IterationInputs it = iteration_inputs(base[i]);
      const DiseaseParams drawn = draws(c, 100 + i);
      for (int t = 5; t < days_in_year; t += 23) {
        // Scale alpha so that R0 of day t is 1, then nudge it.
        Diagnostics diag;
        DiseaseParams params = drawn;
        double muV = -999;
        const double R0 = cell.exact_R0(it, t, params, muV, diag);
        if (!(R0 > 1e-200) || !std::isfinite(R0)) continue;
        for (const double nudge :
             {0.0, 1e-16, -1e-16, 3e-16, -3e-16, 1e-13, -1e-13, 1e-10, -1e-10, 2e-8, -2e-8, 3e-7, -3e-7, 1e-3, -1e-3}) {
          for (int ulps = -2; ulps <= 2; ++ulps) {
            IterationInputs nudged = it;
            nudged.density_alpha = it.density_alpha / R0 * (1 + nudge);
            for (int k = 0; k < std::abs(ulps); ++k) {
              nudged.density_alpha = std::nextafter(nudged.density_alpha, ulps > 0 ? inf_v : -inf_v);
            }
            const ScreenIteration s = fold_iteration(cell.inputs, cell.days, nudged, cell.sum_row(it), drawn);
            params = drawn;
            const double exact = cell.exact_R0(nudged, t, params, muV, diag);
            for (const double margin : {screen_margin, 0.0}) {
              DayBits above, at_most;
              screen_days(cell.days, s, above, at_most, margin);
              const bool wrong = (has_day(above, t) && !(exact > 1)) || (has_day(at_most, t) && !(exact <= 1));
              (margin == 0 ? wrong_without : wrong_with_margin) += wrong;
              if (margin != 0 && std::fabs(nudge) >= 1e-3 && (has_day(above, t) || has_day(at_most, t))) ++decided_far;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(wrong_with_margin, 0);
  EXPECT_GT(wrong_without, 0);
  EXPECT_GT(decided_far, 100);
}

// The year, its words of 64 days and its blocks of 16 at their bound:
// alpha scaled so that the least (or the greatest) exact R0 of a word or a
// block is 1, then nudged to either side (R0 is proportional to alpha): every
// decision stays on the exact side, and far enough out whole words and
// blocks are decided.
TEST(ScreenDecisions, WordsAndBlocksAtTheirBound) {
  struct Span {
    int from, to;
  };
  std::vector<Span> spans = {{0, days_in_year}};
  for (int w = 0; w < 6; ++w) spans.push_back({64 * w, std::min(64 * w + 64, days_in_year)});
  for (int b = 1; b < decided_blocks; b += 3) spans.push_back({16 * b, std::min(16 * b + 16, days_in_year)});
  const double nudges[] = {0.0, 1e-15, -1e-15, 1e-9, -1e-9, 1e-6, -1e-6, 0.02, -0.02, 0.3, -0.3, 1.0};
  int decided = 0, wrong = 0, spans_decided = 0;
  for (const Combo& c : combos) {
    const std::vector<ParamRow> rows = realistic_rows(4, 17);
    Cell cell(c, warm_year(3), 0.6, 2500, rows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const unsigned long seed = 300 + i;
      const IterationInputs it = iteration_inputs(rows[i]);
      std::vector<double> R0(days_in_year);
      DiseaseParams params = draws(c, seed);
      double muV = -999;
      Diagnostics diag;
      for (int t = 0; t < days_in_year; ++t) R0[t] = cell.exact_R0(it, t, params, muV, diag);
      for (const Span& span : spans) {
        const auto [least, greatest] = std::minmax_element(R0.begin() + span.from, R0.begin() + span.to);
        for (const double extreme : {*least, *greatest}) {
          if (!(extreme > 1e-200) || !std::isfinite(extreme)) continue;
          for (const double nudge : nudges) {
            ParamRow r = rows[i];
            r[4] = r[4] / extreme * (1 + nudge);
            DayBits days{};
            check_decisions(cell, c, r, seed, screen_margin, muV, decided, wrong, &days);
            bool whole = true;
            for (int t = span.from; t < span.to; ++t) whole = whole && has_day(days, t);
            spans_decided += whole;
          }
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(spans_decided, 200);
}

namespace {

// One iteration the literal way.
void exact_iteration(Cell& cell, const IterationInputs& it, const DiseaseParams& drawn, double& muV, DailyR0& r0,
                     Diagnostics& diag) {
  DiseaseParams params = drawn;
  for (int t = 0; t < days_in_year; ++t) r0[t] = cell.exact_R0(it, t, params, muV, diag);
}

}  // namespace

// Whole iterations, cell after cell with the carried muV, through the screen
// and the exact loop: the same lines in the same order, the same R0 on every
// exact day (month starts among them), the same season length and the same
// carried muV.
TEST(ScreenedIteration, MatchesTheExactLoop) {
  for (const Combo& c : combos) {
    std::vector<ParamRow> rows = realistic_rows(25, 3);
    for (const ParamRow& r : hostile_rows()) rows.push_back(r);
    DailyTemps nan_december = warm_year(4);
    for (int d = 334; d < days_in_year; ++d) nan_december[d] = nan_v;
    // NaN days right after a month start: the month starts still pair, and
    // albopictus carries the rate of 1 December into them.
    DailyTemps nan_after_december_start = warm_year(4);
    for (int d = 335; d < days_in_year; ++d) nan_after_december_start[d] = nan_v;
    const struct {
      DailyTemps temps;
      double population;
    } years[] = {
        {warm_year(1), 3000}, {hostile_year(), 10.5}, {nan_december, 800}, {nan_after_december_start, 900},
        {warm_year(8), 1e15}, {warm_year(-1), 50}};
    std::vector<IterationInputs> inputs;
    for (const ParamRow& r : rows) inputs.push_back(iteration_inputs(r));
    const IterationPlan plan = plan_iterations(inputs);
    std::vector<DiseaseParams> drawn_rows;
    for (unsigned long seed = 41; seed <= 40 + rows.size(); ++seed) drawn_rows.push_back(draws(c, seed));
    double fast_muV = -999, exact_muV = -999;
    for (const auto& y : years) {
      Cell cell(c, y.temps, 0.8, y.population, rows);
      // The month starts in lanes as the program takes them, where they are.
      MonthTables months;
      prepare_month_tables(cell.inputs, cell.tables, cell.sums, plan, months);
      MonthlySeries R0;
      std::vector<char> taken;
      evaluate_months_taken(cell.inputs, months, plan, drawn_rows, R0, taken);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const IterationInputs& it = inputs[i];
        const DiseaseParams& drawn = drawn_rows[i];
        const double* month_R0 = taken[i] ? R0.samples[i].data() : nullptr;
        DailyR0 fast_r0, exact_r0;
        fast_r0.fill(-7);
        ScreenedDays days;
        Diagnostics fast_lines, exact_lines;
        screened_iteration(cell.inputs, cell.tables, it, cell.sum_row(it), cell.days, drawn, month_R0, fast_muV,
                           fast_r0, days, fast_lines);
        exact_iteration(cell, it, drawn, exact_muV, exact_r0, exact_lines);
        ASSERT_EQ(fast_lines.text, exact_lines.text);
        for (int t = 0; t < days_in_year; ++t) {
          if (has_day(days.exact, t)) {
            ASSERT_TRUE(same_bits(fast_r0[t], exact_r0[t])) << "day " << t;
          } else {
            ASSERT_EQ(has_day(days.above, t), exact_r0[t] > 1) << "day " << t;
            ASSERT_TRUE(exact_r0[t] <= 1 || exact_r0[t] > 1) << "day " << t;
          }
        }
        for (const int t : MonthStart) ASSERT_TRUE(has_day(days.exact, t));
        double fast_length = 0, exact_length = 0;
        Diagnostics scan_lines;
        ASSERT_EQ(screened_season_length(days, fast_r0, fast_length, scan_lines), 0);
        ASSERT_EQ(season_length(exact_r0, exact_length, scan_lines), 0);
        ASSERT_EQ(scan_lines.text, "");
        ASSERT_EQ(fast_length, exact_length);
        ASSERT_TRUE(same_bits(fast_muV, exact_muV));
      }
    }
  }
}
