// The season cell, tabled (screen and month starts in lanes) against the
// literal evaluation: whole cells of every species and disease, with rows
// that print and NaN months, give the same lines and text, and every
// iteration the same month-start R0 bits, season length and carried muV.
#include "season/season_cell.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common/run/run_setup.h"
#include "support/cell_cases.h"
#include "support/test_support.h"

namespace {

const double nan_v = std::numeric_limits<double>::quiet_NaN();
const double inf_v = std::numeric_limits<double>::infinity();

// Realistic rows, windows of many lengths (one beyond the year); R0 of the
// month starts on both sides of 1.
std::vector<ParamRow> plain_rows() {
  std::vector<ParamRow> rows;
  for (int i = 0; i < 20; ++i) rows.push_back(row(40 + 300 * (i % 7), 1 + (i * 37) % 400, 0.2 + 0.03 * i, 12 + 0.4 * i));
  return rows;
}

// The same with rows whose month starts print among them.
std::vector<ParamRow> rows_that_print() { return with_rows_that_print(plain_rows(), 18); }

// A season program run's settings and draws for the given rows.
struct SeasonRun : TestRun {
  SeasonRun(const Combo& c, std::vector<ParamRow> rows, EvaluationMode evaluation)
      : TestRun(ProgramKind::season, c, std::move(rows), evaluation, 99) {}
};

const CellCase cell_cases[] = {
    {"warm", warm, 2500},
    {"warmer", shifted(4), 800},
    {"hot_past_the_briere_limits", shifted(20), 2500},
    {"freezing_k_below_zero", shifted(-40), 2500},
    {"just_above_ten", warm, 10.5},
    {"huge_population", warm, 1e300},
    // NaN months make NaN days around them: albopictus keeps the carried muV there.
    {"nan_month", with_month(warm, 5, nan_v), 2500},
    {"nan_december", with_month(shifted(3), 11, nan_v), 2500},
    {"only_january_and_december", only_january_and_december(), 3000},
};

// Every double in hexadecimal, a NaN as "nan": where two NaNs meet in one
// operation (a NaN alpha's density and a NaN dengue omegaV), the sign that
// survives is the first machine operand's, which the compiler picks (the
// sanitizer build picks otherwise than the default one, in the one-at-a-time
// evaluation as much as in the literal one).
std::string bits_of(double x) {
  if (std::isnan(x)) return "nan ";
  char text[40];
  std::snprintf(text, sizeof text, "%a ", x);
  return text;
}

// A whole cell through the program's own simulation: text, status, lines.
std::string simulate(const TestRun& run, const CellTask& task, SeasonScratch& scratch) {
  CellResult r;
  simulate_season_cell(run.context, task, scratch, r);
  std::string s = r.diagnostics.text + "|" + std::to_string(r.status) + "|";
  for (const std::string& line : r.lines) s += line + "|";
  return s;
}

// Every iteration of a cell through season_iteration: its text, month-start
// R0 bits, length and the carried muV after it, set up as the driver does.
std::string iterations(const TestRun& run, const CellTask& task, SeasonScratch& w) {
  const RunSettings& s = run.settings;
  Diagnostics diag;
  SeasonCell cell{prepare_cell(s.options, s.coefficients, task.record, w.temps, diag), &w.tables, s.evaluation};
  const IterationPlan& plan = iteration_plan(s, w);
  const std::vector<IterationInputs>& inputs = plan.inputs;
  const bool tabled = s.evaluation == EvaluationMode::tabled;
  if (tabled) prepare_tabled_cell(run.context, cell, w);
  std::string out;
  double muV = task.muV;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    MonthValues month_R0{};
    const double* lanes_R0 = tabled && w.taken[i] ? w.R0.samples[i].data() : nullptr;
    double length = 0;
    const int status = season_iteration(cell, inputs[i], run.context.draws.per_iteration[i], lanes_R0, muV, w.r0,
                                        month_R0, length, diag);
    if (lanes_R0 != nullptr) month_R0 = w.R0.samples[i];
    out += std::to_string(i) + ":" + std::to_string(status) + " " + bits_of(length) + bits_of(muV);
    for (const double x : month_R0) out += bits_of(x);
    out += "\n";
  }
  return diag.text + "|" + out;
}

TEST(SeasonCell, CellsAsTheLiteralEvaluation) {
  for (const Combo& combo : combos()) {
    for (const auto& rows : {plain_rows(), rows_that_print()}) {
      const SeasonRun literal(combo, rows, EvaluationMode::literal);
      const SeasonRun tabled(combo, rows, EvaluationMode::tabled);
      // One scratch for every cell, as a thread keeps it.
      SeasonScratch literal_scratch;
      SeasonScratch tabled_scratch;
      for (const CellCase& c : cell_cases) {
        for (const double entry_muV : {-999.0, 0.25}) {
          const CellTask task = suitable_task(literal.settings, c.months, c.population, entry_muV);
          const std::string where = std::string(c.name) + " species " + std::to_string(static_cast<int>(combo.species)) +
                                    " disease " + std::to_string(static_cast<int>(combo.disease)) + " rows " +
                                    std::to_string(rows.size()) + " muV " + std::to_string(entry_muV);
          const std::string want = simulate(literal, task, literal_scratch);
          // Each ends where the reader predicted; a fault there stops the cell.
          EXPECT_EQ(want.find("internal"), std::string::npos) << where << want;
          EXPECT_EQ(simulate(tabled, task, tabled_scratch), want) << where;
          EXPECT_EQ(iterations(tabled, task, tabled_scratch), iterations(literal, task, literal_scratch)) << where;
        }
      }
    }
  }
}

// The month starts of a plain warm cell go in pairs, and what they print when
// they do not (the rows that print) comes at its place among the other days.
TEST(SeasonCell, PrintingMonthStartsKeepTheirPlaceAmongTheLines) {
  const Combo combo{SpeciesKind::aegypti, DiseaseKind::deng};
  const SeasonRun literal(combo, rows_that_print(), EvaluationMode::literal);
  const SeasonRun tabled(combo, rows_that_print(), EvaluationMode::tabled);
  SeasonScratch a, b;
  const CellTask task = suitable_task(literal.settings, cell_cases[0].months, cell_cases[0].population, -999);
  const std::string want = iterations(literal, task, a);
  EXPECT_NE(want.find("error: negative density"), std::string::npos);
  EXPECT_NE(want.find("error: nan density"), std::string::npos);
  EXPECT_EQ(iterations(tabled, task, b), want);
  ASSERT_TRUE(b.months.batched);
  EXPECT_NE(std::find(b.taken.begin(), b.taken.end(), 1), b.taken.end());
  EXPECT_NE(std::find(b.taken.begin(), b.taken.end(), 0), b.taken.end());
}

}  // namespace
