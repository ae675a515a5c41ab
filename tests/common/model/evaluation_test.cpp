// One model evaluation: which temperature feeds what, the carried values, and
// the order of the diagnostic lines.
#include "common/model/evaluation.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include "common/model/logistic_function.h"
#include "common/model/r0.h"
#include "common/model/reference_evaluation.h"
#include "common/model/vector_traits.h"
#include "common/run/carried_state.h"
#include "support/tabled_day.h"
#include "support/test_support.h"

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
constexpr SpeciesKind albo = SpeciesKind::albopictus;
constexpr SpeciesKind aeg = SpeciesKind::aegypti;

const std::string d_line = "error: oviposition rate, d, negative or greater than 1\n";
const std::string negative_density = "error: negative density\n";
const std::string nan_density = "error: nan density\n";
const std::string infinite_density = "error: infinite density\n";
const std::string muV_line = "error: mortality rate muV negative\n";
const std::string k_line = "error: biting rate k negative or greater than 1\n";
const std::string ps_line = "error: proportion of symptomatic infections, ps, negative or greater than 1\n";
const std::string negative_R0 = "error: negative R0\n";
const std::string infinite_R0 = "error: infinite R0\n";
const std::string nan_R0 = "error: nan R0\n";

constexpr unsigned long seed = 777;

// A parameter row: density_alpha, window_days, logistic_slope, logistic_midpoint in fields 4 to 7.
ParamRow row(double alpha, double window, double slope, double midpoint) {
  return {1, 2, 3, 4, alpha, window, slope, midpoint};
}

// The first iteration's draws of a generator seeded with `seed`.
DiseaseParams drawn(DiseaseKind disease, SpeciesKind species) {
  gsl_rng* generator = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(generator, seed);
  DiseaseParams p;
  draw_disease_params(disease, species, generator, p);
  gsl_rng_free(generator);
  return p;
}

class Evaluation : public ::testing::Test {
 protected:
  void SetUp() override { temps.fill(20.0); }
  CellInputs cell(SpeciesKind species, DiseaseKind disease, double population = 1000) {
    return CellInputs{species, disease, &temps, 0.4, population};
  }
  // A suitable cell as the drivers set it up: temps final, then the day tables.
  CellInputs prepared(SpeciesKind species, DiseaseKind disease, double population = 1000) {
    const CellInputs c = cell(species, disease, population);
    prepare_day_tables(c, tables);
    means = WindowMeans{};
    return c;
  }
  IterationInputs start(const ParamRow& r) { return iteration_inputs(r); }
  double density_of(const CellInputs& c, const IterationInputs& it, int day, Diagnostics& diag) {
    return tabled_density(c, tables, it, window_means(means, temps, it.window_days), day, diag);
  }
  double R0_of(const CellInputs& c, int day, double density, DiseaseParams& params, double& muV, Diagnostics& diag) {
    return evaluate_R0(c, tables, day, density, params, muV, diag);
  }
  // Density then R0 of one day, everything they report in one string.
  std::string evaluate(const CellInputs& c, const IterationInputs& it, int day, DiseaseParams& params, double& muV,
                       double* r0 = nullptr) {
    return diagnostics_of([&](Diagnostics& d) {
      const double density = density_of(c, it, day, d);
      const double value = R0_of(c, day, density, params, muV, d);
      if (r0 != nullptr) *r0 = value;
    });
  }

  DailyTemps temps;
  DayTables tables;
  WindowMeans means;
};

}  // namespace

TEST(CarriedStateRecord, KeptMuVAndPeakMonthsStartAtMinus999) {
  const CarriedState s;
  EXPECT_EQ(s.muV, -999);
  EXPECT_EQ(s.peaks.density, -999);
  EXPECT_EQ(s.peaks.R0, -999);
}

TEST(IterationInputsOfARow, TakeTheModelFields) {
  const IterationInputs it = iteration_inputs(row(2.5, 7.5, 0.3, 16.2));
  EXPECT_EQ(it.density_alpha, 2.5);
  EXPECT_EQ(it.window_days, 8);
  EXPECT_EQ(it.logistic[0], 0.3);
  EXPECT_EQ(it.logistic[1], 16.2);
}

TEST_F(Evaluation, DensityUsesTheDaysTemperatureForDAndTheWindowMeanForTheCurve) {
  temps[40] = 25.0;
  for (int d = 36; d < 40; ++d) temps[d] = 40.0;  // hot days inside the window, not the day itself
  const CellInputs c = prepared(aeg, DiseaseKind::chik);
  const IterationInputs it = start(row(3.0, 5, 0.5, 20.0));
  double density = 0;
  const std::string err = diagnostics_of([&](Diagnostics& d) { density = density_of(c, it, 40, d); });
  const double scale = compute_density_scale(aeg, 0.4, 3.0, 25.0, unchecked());
  EXPECT_EQ(density, logistic_function_density_day({0.5, 20.0}, scale, calculate_meanTemp_day(temps, 40, 5)));
  EXPECT_EQ(err, "");  // d of 25 degrees is in range; d of the 37-degree window mean is not used
}

TEST_F(Evaluation, WindowLengthsFromTheRow) {
  // Field 5 as the table may hold it: rounded, NaN as 0, beyond the int range saturated.
  struct Case {
    double field5;
    int window;  // the window the mean must be taken over
  };
  const Case cases[] = {{1, 1},      {4.5, 5},  {30, 30},   {365, 365},     {366, 365},
                        {1e12, 365}, {inf, 365}, {0, 0},    {nan_value, 0}, {-3, -3},
                        {-1e12, -1}, {-inf, -1}};
  for (int d = 0; d < days_in_year; ++d) temps[d] = 10.0 + 0.05 * d + ((d % 7 == 0) ? 3.3 : 0.0);
  const CellInputs c = prepared(albo, DiseaseKind::chik);
  for (const Case& k : cases) {
    const IterationInputs it = start(row(3.0, k.field5, 0.5, 20.0));
    for (const int day : {0, 3, 180, 364}) {
      double density = 0;
      const std::string err = diagnostics_of([&](Diagnostics& d) { density = density_of(c, it, day, d); });
      const double scale = compute_density_scale(albo, 0.4, 3.0, temps[day], unchecked());
      const double want = logistic_function_density_day({0.5, 20.0}, scale, calculate_meanTemp_day(temps, day, k.window));
      if (k.window == 0) {
        EXPECT_TRUE(std::isnan(density)) << "field 5 " << k.field5 << " day " << day;
        EXPECT_EQ(err, nan_density) << "field 5 " << k.field5;
      } else {
        EXPECT_EQ(density, want) << "field 5 " << k.field5 << " day " << day;
        EXPECT_EQ(err, "") << "field 5 " << k.field5;
      }
    }
  }
}

TEST_F(Evaluation, EachCellUsesItsOwnWindowMeans) {
  // The same window length in two cells evaluated one after the other.
  temps.fill(12.0);
  CellInputs c = prepared(albo, DiseaseKind::chik);
  IterationInputs it = start(row(3.0, 5, 0.5, 20.0));
  const double first = density_of(c, it, 100, unchecked());

  temps.fill(24.0);
  c = prepared(albo, DiseaseKind::chik);
  it = start(row(3.0, 5, 0.5, 20.0));
  const double second = density_of(c, it, 100, unchecked());
  const double scale = compute_density_scale(albo, 0.4, 3.0, 24.0, unchecked());
  EXPECT_EQ(second, logistic_function_density_day({0.5, 20.0}, scale, 24.0));
  EXPECT_NE(first, second);
}

TEST_F(Evaluation, RatesAndR0UseTheDaysOwnTemperature) {
  for (const SpeciesKind species : {albo, aeg}) {
    temps.fill(30.0);
    temps[100] = 24.0;
    const CellInputs c = prepared(species, DiseaseKind::deng, 500);
    const IterationInputs it = start(row(3.0, 10, 0.5, 20.0));
    const DiseaseParams draws = drawn(DiseaseKind::deng, species);
    DiseaseParams params = draws;
    double muV = -999;
    double density = 0;
    double r0 = 0;
    diagnostics_of([&](Diagnostics& d) {
      density = density_of(c, it, 100, d);
      r0 = R0_of(c, 100, density, params, muV, d);
    });
    DiseaseParams want = draws;
    update_disease_rates(DiseaseKind::deng, species, 24.0, want, unchecked());
    EXPECT_EQ(muV, mortality_rate(species, 24.0, -999));
    EXPECT_EQ(params.omegaV, want.omegaV);
    EXPECT_EQ(params.prob_c, want.prob_c);
    EXPECT_EQ(params.prob_b, want.prob_b);
    EXPECT_EQ(params.infectious_period, draws.infectious_period);
    EXPECT_EQ(params.ps, draws.ps);
    EXPECT_EQ(r0, calculate_R0_day(DiseaseKind::deng, biting_rate(species, 24.0), mortality_rate(species, 24.0, -999),
                                   human_bite_fraction(species), want, density, 500, unchecked()));
  }
}

TEST_F(Evaluation, ZikaAegyptiKeepsItsFixedProbabilities) {
  temps.fill(25.0);
  const CellInputs c = prepared(aeg, DiseaseKind::zika);
  const IterationInputs it = start(row(3.0, 1, 0.5, 20.0));
  DiseaseParams params = drawn(DiseaseKind::zika, aeg);
  double muV = -999;
  EXPECT_EQ(evaluate(c, it, 50, params, muV), "");
  EXPECT_EQ(params.prob_b, 0.214);
  EXPECT_EQ(params.prob_c, 0.767);
  EXPECT_EQ(params.omegaV, 1 / (std::exp(5.15 - (0.123 * 25.0)) + 4));
  EXPECT_EQ(params.ps, -999);
}

TEST_F(Evaluation, LinesFollowTheEvaluationOrder) {
  struct Case {
    const char* name;
    SpeciesKind species;
    DiseaseKind disease;
    double day_temperature;
    double alpha;
    bool force_ps;
    std::string expected;
  };
  const Case cases[] = {
      // d line first, then the density lines, then the R0 lines.
      {"hot aegypti day, alpha -inf", aeg, DiseaseKind::zika, 40.0, -inf, false,
       d_line + negative_density + infinite_density + negative_R0 + infinite_R0},
      // density line, then muV (-999 still carried), then ps, then R0.
      {"albopictus NaN day before any muV", albo, DiseaseKind::deng, nan_value, 3.0, true,
       nan_density + muV_line + ps_line + nan_R0},
      // density line, then k, then ps, then R0.
      {"cold aegypti day, negative alpha", aeg, DiseaseKind::deng, -25.0, -3.0, true,
       negative_density + k_line + ps_line + negative_R0},
  };
  for (const Case& c : cases) {
    temps.fill(20.0);
    temps[200] = c.day_temperature;
    const CellInputs ci = prepared(c.species, c.disease);
    const IterationInputs it = start(row(c.alpha, 1, 0.5, 20.0));
    DiseaseParams params = drawn(c.disease, c.species);
    if (c.force_ps) params.ps = 1.2;
    double muV = -999;
    EXPECT_EQ(evaluate(ci, it, 200, params, muV), c.expected) << c.name;
  }
}

TEST_F(Evaluation, AlbopictusMortalityCarriesOverANanDay) {
  temps[0] = 20.0;
  temps[1] = nan_value;
  const CellInputs c = prepared(albo, DiseaseKind::chik);
  const IterationInputs it = start(row(3.0, 1, 0.5, 20.0));
  DiseaseParams params = drawn(DiseaseKind::chik, albo);
  double muV = -999;

  double r0 = 0;
  EXPECT_EQ(evaluate(c, it, 0, params, muV, &r0), "");
  const double muV20 = mortality_rate(albo, 20.0, -999);
  EXPECT_EQ(muV, muV20);

  // Day 1: the previous evaluation's rate stays, so no muV line; k is NaN.
  EXPECT_EQ(diagnostics_of([&](Diagnostics& d) { r0 = R0_of(c, 1, 100.0, params, muV, d); }), nan_R0);
  EXPECT_EQ(muV, muV20);
  EXPECT_TRUE(std::isnan(biting_rate(albo, temps[1])));
  EXPECT_TRUE(std::isnan(r0));

  // Another cell with NaN days only keeps it too.
  temps.fill(nan_value);
  const CellInputs other = prepared(albo, DiseaseKind::chik);
  EXPECT_EQ(diagnostics_of([&](Diagnostics& d) { R0_of(other, 7, 100.0, params, muV, d); }), nan_R0);
  EXPECT_EQ(muV, muV20);
}

TEST_F(Evaluation, AlbopictusNanDayBeforeAnyRateKeepsMinus999) {
  temps[5] = nan_value;
  const CellInputs c = prepared(albo, DiseaseKind::chik);
  DiseaseParams params = drawn(DiseaseKind::chik, albo);
  double muV = -999;
  double r0 = 0;
  EXPECT_EQ(diagnostics_of([&](Diagnostics& d) { r0 = R0_of(c, 5, 100.0, params, muV, d); }), muV_line + nan_R0);
  EXPECT_EQ(muV, -999);
  EXPECT_TRUE(std::isnan(r0));
}

TEST_F(Evaluation, AegyptiNanDayGivesNanMortality) {
  temps[0] = 20.0;
  temps[1] = nan_value;
  const CellInputs c = prepared(aeg, DiseaseKind::chik);
  const IterationInputs it = start(row(3.0, 1, 0.5, 20.0));
  DiseaseParams params = drawn(DiseaseKind::chik, aeg);
  double muV = -999;
  evaluate(c, it, 0, params, muV);
  EXPECT_EQ(diagnostics_of([&](Diagnostics& d) { R0_of(c, 1, 100.0, params, muV, d); }), nan_R0);
  EXPECT_TRUE(std::isnan(muV));
}

TEST_F(Evaluation, NanWindowMeanGivesNanDensityAndNanR0) {
  temps[9] = nan_value;  // inside the window of day 10, not the day itself
  const CellInputs c = prepared(albo, DiseaseKind::zika);
  const IterationInputs it = start(row(3.0, 3, 0.5, 20.0));
  DiseaseParams params = drawn(DiseaseKind::zika, albo);
  double muV = -999;
  double r0 = 0;
  EXPECT_EQ(evaluate(c, it, 10, params, muV, &r0), nan_density + nan_R0);
  EXPECT_TRUE(std::isnan(r0));
  EXPECT_EQ(muV, mortality_rate(albo, 20.0, -999));
}

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Two cells with NaN, freezing, hot and ordinary days, several rows (windows
// of 0, negative, short, long and beyond the year), every species and disease:
// the tabled evaluation gives the same bits and the same lines as the literal
// one, which computes every value at every evaluation.
TEST(TabledEvaluation, MatchesTheLiteralEvaluation) {
  const ParamRow rows[] = {row(1.5, 12.4, 0.3, 15), row(-2, 0.4, 0.5, 18), row(3, 400, 0.2, 12),
                           row(0.7, -3, 0.9, 20), row(2, 1, 0.4, 14), row(1, 12.6, 0.6, 16)};
  DailyTemps cells[2];
  for (int t = 0; t < days_in_year; ++t) {
    cells[0][t] = -15 + 60 * ((t * 37) % 101) / 100.0;  // -15 to 45 degrees
    cells[1][t] = 10 + 0.08 * t;
  }
  cells[0][0] = cells[0][5] = cells[0][6] = cells[0][200] = nan_value;
  cells[1][100] = inf;
  for (const SpeciesKind species : {albo, aeg}) {
    for (const DiseaseKind disease : {DiseaseKind::chik, DiseaseKind::deng, DiseaseKind::zika}) {
      double tabled_muV = -999;
      double literal_muV = -999;
      DayTables tables;
      for (const DailyTemps& temps : cells) {
        const CellInputs c{species, disease, &temps, 0.35, 40};
        prepare_day_tables(c, tables);
        WindowMeans cell_means;
        for (const ParamRow& r : rows) {
          const IterationInputs it = iteration_inputs(r);
          const double* means = window_means(cell_means, temps, it.window_days);
          DiseaseParams tabled_params = drawn(disease, species);
          DiseaseParams literal_params = tabled_params;
          std::array<double, days_in_year> density{}, R0{}, muV{};
          std::array<double, days_in_year> want_density{}, want_R0{}, want_muV{};
          const std::string tabled_lines = diagnostics_of([&](Diagnostics& d) {
            for (int day = 0; day < days_in_year; ++day) {
              density[day] = tabled_density(c, tables, it, means, day, d);
              R0[day] = evaluate_R0(c, tables, day, density[day], tabled_params, tabled_muV, d);
              muV[day] = tabled_muV;
            }
          });
          const std::string literal_lines = diagnostics_of([&](Diagnostics& d) {
            for (int day = 0; day < days_in_year; ++day) {
              want_density[day] = reference_density(c, it, day, d);
              want_R0[day] = reference_R0(c, day, want_density[day], literal_params, literal_muV, d);
              want_muV[day] = literal_muV;
            }
          });
          for (int day = 0; day < days_in_year; ++day) {
            ASSERT_TRUE(same_bits(density[day], want_density[day])) << "day " << day;
            ASSERT_TRUE(same_bits(R0[day], want_R0[day])) << "day " << day;
            ASSERT_TRUE(same_bits(muV[day], want_muV[day])) << "day " << day;
          }
          ASSERT_EQ(tabled_lines, literal_lines);
        }
      }
    }
  }
}
