// The reader's part of a cell: its class (with the mask's lines) and the
// albopictus muV it hands to the next cell, from the input lines alone.
#include "common/run/cell_reader.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/model/temperature.h"
#include "common/model/vector_traits.h"
#include "support/test_support.h"

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const std::string mask_line = "error mask_suitability: mortality rate negative\n";

RunSettings settings(ProgramKind program, SpeciesKind species, int iterations = 2) {
  RunSettings s;
  s.program = program;
  s.options.species = species;
  s.table.rows.assign(static_cast<std::size_t>(iterations), ParamRow{});
  return s;
}

CellRecord record(double population, double january = 25.0) {
  CellRecord r;
  r.covariates = {10, 27, 1, 260, 100, 3};
  r.population = population;
  r.monthly_temps = {january, 6, 9, 13, 17, 22, 26, 25.5, 21, 16, 10, 6};
  return r;
}

}  // namespace

TEST(ClassifyCell, SeasonSkipsTheMaskForTenOrFewerPeople) {
  struct Case {
    ProgramKind program;
    double population;
    CellClass kind;
    std::string lines;
  };
  const Case cases[] = {
      {ProgramKind::season, 10, CellClass::low_population, ""},
      {ProgramKind::season, -std::numeric_limits<double>::infinity(), CellClass::missing_data, ""},
      {ProgramKind::season, 10.5, CellClass::suitable, mask_line},
      {ProgramKind::density, 10, CellClass::suitable, mask_line},
      {ProgramKind::density, 0, CellClass::suitable, mask_line},
      {ProgramKind::density, nan_value, CellClass::missing_data, ""},
  };
  for (const Case& c : cases) {
    const RunSettings s = settings(c.program, SpeciesKind::albopictus);
    CellClass kind{};
    // An albopictus NaN January prints the mask's line whenever the mask runs.
    const std::string lines = diagnostics_of([&](Diagnostics& d) { kind = classify_cell(s, record(c.population, nan_value), d); });
    EXPECT_EQ(kind, c.kind) << c.population;
    EXPECT_EQ(lines, c.lines) << c.population;
  }
}

TEST(ClassifyCell, UnsuitableClimateOrCovariate) {
  const RunSettings s = settings(ProgramKind::density, SpeciesKind::albopictus);
  CellRecord cold = record(100);
  cold.monthly_temps.fill(10);
  EXPECT_EQ(classify_cell(s, cold, unchecked()), CellClass::unsuitable);
  CellRecord dry = record(100);
  dry.covariates[3] = 200;
  EXPECT_EQ(classify_cell(s, dry, unchecked()), CellClass::unsuitable);
}

TEST(MuVAfterCell, LastEvaluatedDayWithARate) {
  const double entry = -999;
  // brinmoor evaluates day 364 (mid-December to January), calverin 1 December.
  const CellRecord plain = record(100, 5);
  DailyTemps temps;
  from_monthly_to_daily_Temp(plain.monthly_temps, temps);
  EXPECT_EQ(muV_after_cell(settings(ProgramKind::season, SpeciesKind::albopictus), plain, entry),
            mortality_rate(SpeciesKind::albopictus, temps[364], 0));
  EXPECT_EQ(muV_after_cell(settings(ProgramKind::density, SpeciesKind::albopictus), plain, entry),
            mortality_rate(SpeciesKind::albopictus, temps[334], 0));

  // A NaN January makes mid-December on NaN: the last day with a rate is earlier.
  const CellRecord nan_january = record(100, nan_value);
  from_monthly_to_daily_Temp(nan_january.monthly_temps, temps);
  int last = 364;
  while (std::isnan(temps[last])) --last;
  EXPECT_LT(last, 364);
  EXPECT_EQ(muV_after_cell(settings(ProgramKind::season, SpeciesKind::albopictus), nan_january, entry),
            mortality_rate(SpeciesKind::albopictus, temps[last], 0));
  EXPECT_EQ(muV_after_cell(settings(ProgramKind::density, SpeciesKind::albopictus), nan_january, entry),
            mortality_rate(SpeciesKind::albopictus, temps[334], 0));

  // No day with a rate, no iteration, or (calverin) no R0: the entry value stays.
  CellRecord all_nan = record(100);
  all_nan.monthly_temps.fill(nan_value);
  EXPECT_EQ(muV_after_cell(settings(ProgramKind::season, SpeciesKind::albopictus), all_nan, 0.25), 0.25);
  EXPECT_EQ(muV_after_cell(settings(ProgramKind::season, SpeciesKind::albopictus, 0), plain, 0.25), 0.25);
  EXPECT_EQ(muV_after_cell(settings(ProgramKind::density, SpeciesKind::albopictus), record(10, 5), 0.25), 0.25);
  // aegypti has a rate (NaN) even at a NaN temperature.
  EXPECT_TRUE(std::isnan(muV_after_cell(settings(ProgramKind::season, SpeciesKind::aegypti), all_nan, 0.25)));
}
