// The month-start evaluations side by side against the literal evaluation:
// whole cells of every species and disease, with and without iterations that
// print and months that keep the carried muV, give the same lines, text and
// deviations; the batch stops exactly at the first iteration that prints.
#include "common/model/month_batch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common/run/run_setup.h"
#include "density/density_cell.h"
#include "support/cell_cases.h"
#include "support/test_support.h"

namespace {

const double nan_v = std::numeric_limits<double>::quiet_NaN();
const double inf_v = std::numeric_limits<double>::infinity();

// Realistic rows, windows of many lengths (one beyond the year).
std::vector<ParamRow> plain_rows() {
  std::vector<ParamRow> rows;
  for (int i = 0; i < 24; ++i) {
    rows.push_back(row(300 + 97 * i, 1 + (i * 37) % 400, 0.2 + 0.03 * i, 12 + 0.4 * i));
  }
  return rows;
}

// The same with rows that print among them; the alpha of -0.0 makes
// densities of -0.0, left to the plain path.
std::vector<ParamRow> rows_that_print() { return with_rows_that_print(plain_rows(), 20); }

// A density program run's settings and draws for the given rows.
struct DensityRun : TestRun {
  DensityRun(const Combo& c, std::vector<ParamRow> rows, EvaluationMode evaluation)
      : TestRun(ProgramKind::density, c, std::move(rows), evaluation, 4242) {}
};

// The muV a cell enters with.
constexpr double entry_muV = 0.25;

const CellCase cell_cases[] = {
    {"warm", warm, 2500},
    {"hot_past_the_briere_limits", shifted(20), 2500},
    {"freezing_k_below_zero", shifted(-40), 2500},
    {"ten_people", warm, 10},
    {"just_above_ten", warm, 10.5},
    {"huge_population", warm, 1e300},
    {"infinite_population", warm, inf_v},
    // A NaN month makes NaN days around it: albopictus keeps the carried muV there.
    {"nan_month", with_month(warm, 5, nan_v), 2500},
    {"only_january_and_december", only_january_and_december(), 2500},
};

// Every double in hexadecimal: the lines round to two decimals, the bits do not.
std::string bits_of(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%a ", x);
  return text;
}

std::string bits_of(const MonthlySeries& series) {
  std::string s;
  for (double x : series.mean) s += bits_of(x);
  for (const auto& samples : series.samples) {
    for (double x : samples) s += bits_of(x);
  }
  return s;
}

std::string bits_of(const PendingPeak& p) {
  std::string s = std::to_string(p.own) + " " + std::to_string(p.month) + " " + bits_of(p.deviation);
  for (double d : p.around_floor) s += bits_of(d);
  return s;
}

// A simulated cell: its text, status, lines, pending deviations and series.
std::string simulate(const TestRun& run, const CellTask& task, DensityScratch& scratch) {
  CellResult r;
  simulate_density_cell(run.context, task, scratch, r);
  std::string s = r.diagnostics.text + "|" + std::to_string(r.status) + "|";
  for (const std::string& line : r.lines) s += line + "|";
  return s + bits_of(r.peaks.density) + "|" + bits_of(r.peaks.R0) + "|" + bits_of(scratch.density) + "|" +
         bits_of(scratch.R0);
}

TEST(MonthBatch, CellsAsTheLiteralEvaluation) {
  for (const Combo& combo : combos()) {
    for (const auto& rows : {plain_rows(), rows_that_print()}) {
      const DensityRun literal(combo, rows, EvaluationMode::literal);
      const DensityRun batched(combo, rows, EvaluationMode::tabled);
      // One scratch for every cell, as a thread keeps it.
      DensityScratch literal_scratch;
      DensityScratch batched_scratch;
      for (const CellCase& c : cell_cases) {
        const CellTask task = suitable_task(literal.settings, c.months, c.population, entry_muV);
        const std::string want = simulate(literal, task, literal_scratch);
        // Each ends where the reader predicted; a fault there stops the cell.
        EXPECT_EQ(want.find("internal"), std::string::npos) << c.name << want;
        EXPECT_EQ(simulate(batched, task, batched_scratch), want)
            << c.name << " species " << static_cast<int>(combo.species) << " disease "
            << static_cast<int>(combo.disease) << " rows " << rows.size();
      }
    }
  }
}

TEST(MonthBatch, StopsAtTheFirstIterationThatPrints) {
  for (const Combo& combo : combos()) {
    const DensityRun run(combo, rows_that_print(), EvaluationMode::tabled);
    const CellTask task = suitable_task(run.settings, warm, 2500, entry_muV);
    DailyTemps temps;
    const CellInputs cell = prepare_cell(run.settings.options, run.settings.coefficients, task.record, temps,
                                         unchecked());
    std::vector<IterationInputs> inputs;
    for (const ParamRow& r : run.settings.table.rows) inputs.push_back(iteration_inputs(r));
    const IterationPlan plan = plan_iterations(inputs);
    DayTables tables;
    prepare_day_tables(cell, tables, MonthStart.data(), months_in_year);
    WindowSums sums(WindowDays::month_starts);
    fill_window_sums(temps, plan.windows, sums);
    MonthTables months;
    prepare_month_tables(cell, tables, sums, plan, months);
    ASSERT_TRUE(months.batched);
    MonthlySeries density;
    MonthlySeries R0;
    density.samples.resize(inputs.size());
    R0.samples.resize(inputs.size());
    const std::vector<DiseaseParams>& draws = run.context.draws.per_iteration;
    // Rows 3, 7, 8 and 20 print, row 16 goes the plain way; rows 12 and 14 are taken.
    EXPECT_EQ(evaluate_months_from(cell, months, plan, draws, 0, density, R0), 3);
    EXPECT_EQ(evaluate_months_from(cell, months, plan, draws, 4, density, R0), 7);
    EXPECT_EQ(evaluate_months_from(cell, months, plan, draws, 8, density, R0), 8);
    EXPECT_EQ(evaluate_months_from(cell, months, plan, draws, 9, density, R0), 16);
    EXPECT_EQ(evaluate_months_from(cell, months, plan, draws, 17, density, R0), 20);
    EXPECT_EQ(evaluate_months_from(cell, months, plan, draws, 21, density, R0), 24);
  }
}

// The four-lane kernel (where the processor has AVX2) against the two-lane
// one: the same stops, samples and means bit for bit, with the means added
// (calverin) and left (brinmoor), on every cell case of every combination.
TEST(MonthBatch, FourLanesAsTwo) {
  if (!lanes_have_avx2()) GTEST_SKIP() << "no AVX2 on this processor: only the two-lane kernel runs";
  for (const Combo& combo : combos()) {
    const DensityRun run(combo, rows_that_print(), EvaluationMode::tabled);
    std::vector<IterationInputs> inputs;
    for (const ParamRow& r : run.settings.table.rows) inputs.push_back(iteration_inputs(r));
    const IterationPlan plan = plan_iterations(inputs);
    const std::vector<DiseaseParams>& draws = run.context.draws.per_iteration;
    for (const CellCase& c : cell_cases) {
      const CellTask task = suitable_task(run.settings, c.months, c.population, entry_muV);
      DailyTemps temps;
      const CellInputs cell = prepare_cell(run.settings.options, run.settings.coefficients, task.record, temps,
                                           unchecked());
      DayTables tables;
      prepare_day_tables(cell, tables);
      // Both layouts of the sums: calverin's month starts and brinmoor's every day.
      for (const WindowDays layout : {WindowDays::month_starts, WindowDays::every_day}) {
        WindowSums sums(layout);
        fill_window_sums(temps, plan.windows, sums);
        MonthTables months;
        prepare_month_tables(cell, tables, sums, plan, months);
        if (!months.batched) continue;
        for (const MonthMeans means : {MonthMeans::added, MonthMeans::left}) {
          std::string seen[2];
          for (const bool pairs_only : {false, true}) {
            months.pairs_only = pairs_only;
            MonthlySeries density, R0;
            density.samples.assign(inputs.size(), MonthValues{});
            R0.samples.assign(inputs.size(), MonthValues{});
            std::string& out = seen[pairs_only];
            for (int i = 0; i < static_cast<int>(inputs.size());) {
              const int end = evaluate_months_from(cell, months, plan, draws, i, density, R0, means);
              out += std::to_string(end) + " ";
              i = end + 1;
            }
            out += bits_of(density) + "|" + bits_of(R0);
          }
          EXPECT_EQ(seen[0], seen[1]) << c.name << " species " << static_cast<int>(combo.species) << " disease "
                                      << static_cast<int>(combo.disease);
        }
      }
    }
  }
}

TEST(MonthBatch, WindowMeansOfTheMonthStartsAsEachDaysOwn) {
  DailyTemps temps;
  for (int d = 0; d < days_in_year; ++d) temps[d] = 15 + 12 * std::sin(d * 0.0172) + 0.001 * (d % 7);
  std::vector<IterationInputs> inputs;
  for (const ParamRow& r : plain_rows()) inputs.push_back(iteration_inputs(r));
  const IterationPlan plan = plan_iterations(inputs);
  WindowSums sums(WindowDays::month_starts);
  fill_window_sums(temps, plan.windows, sums);
  for (const IterationInputs& it : plan.inputs) {
    const double* row = window_sum_row(sums, plan.windows, it.window_days);
    ASSERT_NE(row, nullptr);
    for (int m = 0; m < months_in_year; ++m) {
      EXPECT_EQ(bits_of(window_mean(row, it.window_days, m)), bits_of(calculate_meanTemp_day(temps, MonthStart[m],
                                                                                             it.window_days)))
          << "month " << m << " window " << it.window_days;
    }
  }
}

}  // namespace
