// calverin's distribution line: by hand on two iterations, and whole cells
// (batched and one at a time) against a literal computation from the
// literal evaluation's per-iteration samples.
#include "density/density_extras.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "density/density_cell.h"
#include "support/cell_cases.h"

namespace {

// Checks the text of a 36-field line: twelve shares of iterations with R0 above 1, then twelve
// density and twelve R0 deviations. One test compares a line from two small series with a
// written-out string. The other simulates each cell in literal and tabled mode; the literal run's
// scratch keeps its samples, and literal_line builds from them the line the tabled run must give.
const double nan_v = std::numeric_limits<double>::quiet_NaN();

TEST(DensityExtras, LineByHand) {
  MonthlySeries density, R0;
  density.samples.resize(2);
  R0.samples.resize(2);
  for (int m = 0; m < 12; ++m) {
    density.samples[0][m] = m;
    density.samples[1][m] = 3 * m;
    density.mean[m] = m / 2.0 + 3 * m / 2.0;  // 2m: deviation m
    R0.samples[0][m] = 0.5;
    R0.samples[1][m] = m >= 6 ? 2 : 0.5;  // above 1 in half the iterations from July
    R0.mean[m] = (R0.samples[0][m] + R0.samples[1][m]) / 2;
  }
  // One NaN sample out of two must turn December's share and R0 deviation into nan, while its
  // density deviation stays 11.
  R0.samples[1][11] = nan_v;
  R0.mean[11] = nan_v;
  std::string line;
  append_density_distribution(line, R0, month_squares(density, R0, 2), 2);
  // From July R0 is 0.5 and 2 around a mean of 1.25, so the share is 1 / 2 and the deviation
  // sqrt((0.5625 + 0.5625) / 2) = 0.75.
  EXPECT_EQ(line,
            "0.0000\t0.0000\t0.0000\t0.0000\t0.0000\t0.0000\t0.5000\t0.5000\t0.5000\t0.5000\t0.5000\tnan\t"
            "0.000000\t1.000000\t2.000000\t3.000000\t4.000000\t5.000000\t6.000000\t7.000000\t8.000000\t9.000000\t"
            "10.000000\t11.000000\t"
            "0.000000\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\t0.750000\t0.750000\t0.750000\t0.750000\t"
            "0.750000\tnan\n");
  // The functions append, so without this the tab count below would be 70, not 35.
  line.clear();
  append_fixed_density_distribution(line, 0);
  EXPECT_EQ(line.substr(0, 14), "0.0000\t0.0000\t");
  EXPECT_EQ(line.substr(line.size() - 18), "0.000000\t0.000000\n");
  EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 35);
}

std::string format(const char* f, double x) {
  char text[64];
  std::snprintf(text, sizeof text, f, x);
  return text;
}

// From the definitions: shares over the iterations, population deviations
// around the monthly means as the program accumulates them (value / n).
std::string literal_line(const DensityScratch& w, int n) {
  std::string line;
  for (int m = 0; m < 12; ++m) {
    double above = 0, mean = 0;
    for (int i = 0; i < n; ++i) {
      // NaN > 1 is false, so a NaN sample would pass as "not above"; the mean is summed only to
      // reveal it.
      above += w.R0.samples[i][m] > 1 ? 1 : 0;
      mean += w.R0.samples[i][m] / n;
    }
    line += (std::isnan(mean) ? std::string("nan") : format("%.4f", above / n)) + "\t";
  }
  for (const MonthlySeries* s : {&w.density, &w.R0}) {
    for (int m = 0; m < 12; ++m) {
      double mean = 0, sum = 0;
      for (int i = 0; i < n; ++i) mean += s->samples[i][m] / n;
      for (int i = 0; i < n; ++i) sum += (s->samples[i][m] - mean) * (s->samples[i][m] - mean);
      // Only December of R0, the last field, ends in a newline.
      line += format("%lf", std::sqrt(sum / n)) + (s == &w.R0 && m == 11 ? "\n" : "\t");
    }
  }
  return line;
}

TEST(DensityExtras, CellsAgainstTheLiteralSamples) {
  std::vector<ParamRow> rows;
  for (int i = 0; i < 9; ++i) rows.push_back(row(60 + 250 * (i % 4), 1 + (i * 53) % 120, 0.25 + 0.04 * i, 13 + 0.5 * i));
  rows[4] = row(-500, 14, 0.4, 15);  // prints: that iteration goes one evaluation at a time
  for (const Combo& combo : combos()) {
    TestRun literal(ProgramKind::density, combo, rows, EvaluationMode::literal, 5);
    TestRun tabled(ProgramKind::density, combo, rows, EvaluationMode::tabled, 5);
    // Set for the tabled run only: its extra line follows the ordinary ones, at index
    // density_output::count.
    tabled.settings.paths.distributions = density_output::count;
    // One population on each side of the few_people limit of 10.
    for (double population : {2500.0, 8.0}) {
      const CellTask task = suitable_task(literal.settings, warm, population, -999);
      DensityScratch a, b;
      CellResult want, got;
      simulate_density_cell(literal.context, task, a, want);
      simulate_density_cell(tabled.context, task, b, got);
      ASSERT_EQ(got.status, 0);
      for (int f = 0; f < density_output::count; ++f) EXPECT_EQ(got.lines[f], want.lines[f]);
      EXPECT_EQ(got.lines[density_output::count], literal_line(a, static_cast<int>(rows.size()))) << population;
      EXPECT_EQ(got.few_people, population <= 10);
    }
  }
}

}  // namespace
