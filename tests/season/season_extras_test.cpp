// brinmoor's distribution line and season levels: hand-checked lines, and
// whole cells against a literal computation from each iteration's season
// length and month-start R0 (the literal evaluation, iteration by iteration).
#include "season/season_extras.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common/run/region_totals.h"
#include "season/season_cell.h"
#include "support/cell_cases.h"

namespace {

// Checks the quantile function, the counted quantiles, the distribution line and the season levels
// first on small inputs with known answers, then on whole simulated cells. For the cells,
// literal_iterations replays the iterations one at a time and literal_line builds the expected
// line from their lengths and month-start R0, with its own quantile arithmetic instead of a call
// to quantile_type7. The same cells also run with the extra outputs off, to show that the standard
// lines and text do not change.
const double nan_v = std::numeric_limits<double>::quiet_NaN();

TEST(SeasonExtras, QuantileType7ByHand) {
  struct Case {
    std::vector<double> sorted;
    double p;
    double want;
  };
  // The position is h = (n - 1) * p, interpolated between its neighbours: for -9999, 0, 10 at
  // 0.05, h = 0.1 and the result is -9999 + 0.1 * 9999 = -8999.1.
  const Case cases[] = {
      {{1, 2, 3, 4}, 0.05, 1.15}, {{1, 2, 3, 4}, 0.25, 1.75}, {{1, 2, 3, 4}, 0.50, 2.5},
      {{1, 2, 3, 4}, 0.75, 3.25}, {{1, 2, 3, 4}, 0.95, 3.85}, {{7}, 0.95, 7},
      {{0, 10}, 0.95, 9.5},       {{-9999, 0, 10}, 0.05, -8999.1},
      // The top of the range takes the last value alone.
      {{0, 10, 20}, 1.0, 20},
  };
  for (const Case& c : cases) EXPECT_NEAR(quantile_type7(c.sorted, c.p), c.want, 1e-9) << c.p;
}

// The counted quantiles against quantile_type7 of the sorted lengths.
TEST(SeasonExtras, CountedQuantilesAsSorted) {
  // Fixed cases cover a single length, repeated -9999 and lengths that are negative or not whole;
  // the loop below adds larger samples with many ties.
  std::vector<std::vector<double>> cases = {{0}, {365}, {-9999}, {0, 365}, {-9999, -9999, 5}, {1.5, 3, -2}};
  std::uint64_t state = 12345;
  const auto next = [&] { return (state = state * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
  for (int n : {2, 3, 7, 20, 500, 501}) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(next() % 10 == 0 ? -9999.0 : static_cast<double>(next() % 366));
    cases.push_back(v);
  }
  for (const std::vector<double>& lengths : cases) {
    std::vector<double> sorted = lengths;
    std::sort(sorted.begin(), sorted.end());
    const std::array<double, 5> got = season_quantile_values(lengths);
    for (std::size_t q = 0; q < got.size(); ++q) {
      // Exact equality, not a tolerance: both routes must interpolate to the same double.
      EXPECT_EQ(got[q], quantile_type7(sorted, season_quantiles[q])) << lengths.size() << " " << q;
    }
  }
}

TEST(SeasonExtras, DistributionLineByHand) {
  // Counts out of the five iterations, so 1 prints as 0.2000. Index 6 has the full count of 5 but
  // prints nan, because a NaN mean overrides the share.
  std::array<int, 12> above{0, 1, 2, 3, 4, 5, 5, 0, 0, 0, 0, 0};
  std::array<double, 12> mean{};
  mean[6] = nan_v;  // a NaN R0 on 1 July in some iteration
  std::string line;
  append_season_distribution(line, {30, 0, 365, 10, 20}, above, mean);
  // Sorted 0 10 20 30 365: h = 4p gives 0.2, 1, 2, 3 and 3.8.
  EXPECT_EQ(line,
            "0.8000\t2.0\t10.0\t20.0\t30.0\t298.0\t"
            "0.0000\t0.2000\t0.4000\t0.6000\t0.8000\t1.0000\tnan\t0.0000\t0.0000\t0.0000\t0.0000\t0.0000\n");
  // The functions append to the line, so it is emptied before each case. A fixed line has the same
  // 18 fields: one share, five quantiles, twelve months.
  line.clear();
  append_fixed_season_distribution(line, 0);
  EXPECT_EQ(line, "0.0000\t0.0\t0.0\t0.0\t0.0\t0.0\t0.0000\t0.0000\t0.0000\t0.0000\t0.0000\t0.0000\t0.0000\t0.0000\t"
                  "0.0000\t0.0000\t0.0000\t0.0000\n");
  line.clear();
  append_fixed_season_distribution(line, nan_v);
  EXPECT_EQ(line, "nan\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan\n");
}

TEST(SeasonExtras, LevelsAtTheThresholds) {
  // Levels change at 1, 30 and 90 days, with a pair of lengths on each side of a threshold; -9999
  // falls in level 0 together with 0.
  const std::vector<unsigned char> want = {0, 0, 1, 1, 2, 2, 3, 3};
  EXPECT_EQ(season_levels({-9999, 0, 1, 29, 30, 89, 90, 365}), want);
}

std::vector<ParamRow> few_rows() {
  std::vector<ParamRow> rows;
  // Seven rows put the quantile positions at 0.3, 1.5, 3, 4.5 and 5.7, so both interpolated and
  // exact positions occur.
  for (int i = 0; i < 7; ++i) rows.push_back(row(60 + 250 * (i % 4), 1 + (i * 53) % 120, 0.25 + 0.04 * i, 13 + 0.5 * i));
  return rows;
}

struct PerIteration {
  std::vector<double> lengths;
  std::vector<std::array<double, 12>> month_R0;
};

// Each iteration on its own through the literal evaluation.
PerIteration literal_iterations(const TestRun& run, const CellTask& task) {
  const RunSettings& s = run.settings;
  SeasonScratch w;
  Diagnostics diag;
  // Literal evaluation is set here whatever mode the run was built with, so a tabled run can
  // supply the rows and draws.
  SeasonCell cell{prepare_cell(s.options, s.coefficients, task.record, w.temps, diag), &w.tables,
                  EvaluationMode::literal};
  PerIteration out;
  // Carried by reference from one iteration to the next, so the iterations must run in row order
  // from the task's entry value.
  double muV = task.muV;
  for (std::size_t i = 0; i < s.table.rows.size(); ++i) {
    std::array<double, 12> month{};
    double length = 0;
    season_iteration(cell, iteration_inputs(s.table.rows[i]), run.context.draws.per_iteration[i], nullptr, muV, w.r0, month,
                     length, diag);
    out.lengths.push_back(length);
    out.month_R0.push_back(month);
  }
  return out;
}

std::string format(const char* f, double x) {
  char text[64];
  std::snprintf(text, sizeof text, f, x);
  return text;
}

// The line from its definition: shares of the iterations, quantiles by sorting.
std::string literal_line(const PerIteration& it) {
  const std::size_t n = it.lengths.size();
  std::vector<double> sorted = it.lengths;
  std::sort(sorted.begin(), sorted.end());
  double with_season = 0;
  // A length of -9999 counts as no season but stays in n and among the sorted lengths.
  for (double d : it.lengths) with_season += d > 0 ? 1 : 0;
  std::string line = format("%.4f", with_season / n);
  for (double p : {0.05, 0.25, 0.5, 0.75, 0.95}) {
    const double h = (n - 1) * p;
    const std::size_t j = static_cast<std::size_t>(std::floor(h));
    // The last value has no right neighbour, so it is taken alone; this also covers n = 1.
    const double q = j + 1 < n ? sorted[j] + (h - j) * (sorted[j + 1] - sorted[j]) : sorted[j];
    line += "\t" + format("%.1f", q);
  }
  for (int m = 0; m < 12; ++m) {
    // The sum is never divided: it serves to detect a NaN, which the comparison with 1 would
    // silently count as not above.
    double above = 0, mean = 0;
    for (std::size_t i = 0; i < n; ++i) {
      above += it.month_R0[i][m] > 1 ? 1 : 0;
      mean += it.month_R0[i][m];
    }
    line += "\t" + (std::isnan(mean) ? std::string("nan") : format("%.4f", above / n));
  }
  return line + "\n";
}

TEST(SeasonExtras, CellsAgainstTheirIterations) {
  const std::array<double, 12> hot = shifted(5), nan_june = with_month(warm, 5, nan_v);
  for (const Combo& combo : combos()) {
    TestRun plain(ProgramKind::season, combo, few_rows(), EvaluationMode::tabled, 7);
    TestRun extras(ProgramKind::season, combo, few_rows(), EvaluationMode::tabled, 7);
    // The two runs are built alike and differ in these two settings; the distribution line is then
    // expected right after the standard ones, at index count.
    extras.settings.paths.distributions = season_output::count;
    extras.settings.paths.regions = season_output::count + 1;
    // Each run keeps its scratch across the three cells, so leftovers from an earlier cell would
    // show up as a difference.
    SeasonScratch a, b;
    for (const auto& months : {warm, hot, nan_june}) {
      const CellTask task = suitable_task(plain.settings, months, 2500, -999);
      CellResult without, with;
      simulate_season_cell(plain.context, task, a, without);
      simulate_season_cell(extras.context, task, b, with);
      ASSERT_EQ(with.status, 0);
      // The standard lines and text are the same with the extras on.
      for (int f = 0; f < season_output::count; ++f) EXPECT_EQ(with.lines[f], without.lines[f]);
      EXPECT_EQ(with.diagnostics.text, without.diagnostics.text);
      const PerIteration it = literal_iterations(plain, task);
      EXPECT_EQ(with.lines[season_output::count], literal_line(it));
      ASSERT_EQ(with.season_levels.size(), it.lengths.size());
      for (std::size_t i = 0; i < it.lengths.size(); ++i) {
        const double d = it.lengths[i];
        // Each comparison adds one per threshold reached: 45 days gives 1 + 1 + 0 = 2.
        EXPECT_EQ(with.season_levels[i], (d >= 1) + (d >= 30) + (d >= 90)) << i;
      }
    }
  }
}

}  // namespace
