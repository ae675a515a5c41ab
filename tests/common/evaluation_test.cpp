// One model evaluation: which temperature feeds what, the carried values, and
// the order of the diagnostic lines.
#include "common/evaluation.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include "common/logistic_function.h"
#include "common/r0.h"
#include "common/random.h"
#include "common/vector_traits.h"
#include "support/test_support.h"

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
constexpr SpeciesKind albo = SpeciesKind::albopictus;
constexpr SpeciesKind aeg = SpeciesKind::aegypti;

// Each constant is a whole line with its newline, so a test can concatenate them and compare the
// captured text exactly, order and repeats included.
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

// Reseeding with this value restarts the same stream of draws, so two generators given it can be
// compared draw by draw.
constexpr unsigned long seed = 777;

// A parameter row: density_alpha, window_days, logistic_slope, logistic_midpoint in fields 4 to 7.
ParamRow row(double alpha, double window, double slope, double midpoint) {
  // The first four fields are fillers; no expected value in these tests is computed from them.
  return {1, 2, 3, 4, alpha, window, slope, midpoint};
}

// Fixture around the global generator R, which start_iteration draws from without taking it as an
// argument. The helpers keep the order a test needs: fill temps, prepare the tables, start an
// iteration, then evaluate density and R0 for a day.
class Evaluation : public ::testing::Test {
 protected:
  void SetUp() override {
    R = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(R, seed);
    // A uniform 20 degrees lets a test change just the days it is about; every window that touches
    // no changed day has a mean of 20.
    temps.fill(20.0);
  }
  void TearDown() override {
    gsl_rng_free(R);
    R = nullptr;
  }
  CellInputs cell(SpeciesKind species, DiseaseKind disease, double population = 1000) {
    // The inputs hold a pointer to the fixture's temps, not a copy, so a later change to temps
    // shows through them. The 0.4 is the occurrence probability that the expected density scales
    // repeat.
    return CellInputs{species, disease, &temps, 0.4, population};
  }
  // A suitable cell as the drivers set it up: temps final, then the day tables.
  CellInputs prepared(SpeciesKind species, DiseaseKind disease, double population = 1000) {
    const CellInputs c = cell(species, disease, population);
    // There is one set of tables per fixture, so preparing a second cell replaces the first one's
    // tables. Finish with a cell before preparing the next.
    prepare_day_tables(c, tables);
    return c;
  }
  IterationInputs start(const ParamRow& r, const CellInputs& c, ModelState& state) {
    return start_iteration(r, c, tables, state);
  }
  double density_of(const CellInputs& c, const IterationInputs& it, int day, ModelState& state) {
    return evaluate_density(c, tables, it, day, state);
  }
  double R0_of(const CellInputs& c, int day, double density, ModelState& state) {
    return evaluate_R0(c, tables, day, density, state);
  }
  // Density then R0 of one day, everything they print in one string.
  std::string evaluate(const CellInputs& c, const IterationInputs& it, int day, ModelState& state,
                       double* r0 = nullptr) {
    // The lambda's result is the captured text, so the R0 value leaves through the optional
    // pointer. Density must come first: R0 takes it as input, and the expected text relies on that
    // order.
    return capture_stderr([&] {
      const double density = density_of(c, it, day, state);
      const double value = R0_of(c, day, density, state);
      if (r0 != nullptr) *r0 = value;
    });
  }

  DailyTemps temps;
  DayTables tables;
};

}  // namespace

TEST(ModelStateRecord, EveryCarriedFieldStartsAtMinus999) {
  // The start value matters beyond marking a field as unset: albopictus mortality can hand back
  // the carried muV, and -999 is negative, so it brings out the muV line.
  const ModelState s;
  EXPECT_EQ(s.k, -999);
  EXPECT_EQ(s.muV, -999);
  EXPECT_EQ(s.human_bite_fraction, -999);
  EXPECT_EQ(s.density_scale, -999);
  EXPECT_EQ(s.disease.omegaV, -999);
  EXPECT_EQ(s.disease.prob_c, -999);
  EXPECT_EQ(s.disease.prob_b, -999);
  EXPECT_EQ(s.disease.infectious_period, -999);
  EXPECT_EQ(s.disease.ps, -999);
}

// Starting an iteration fills the row's values, the bite fraction and the disease draws, and
// leaves the fields that belong to a day's evaluation alone.
TEST_F(Evaluation, StartIterationTakesTheRowTheFractionAndTheDraws) {
  struct Case {
    SpeciesKind species;
    DiseaseKind disease;
    double fraction;
  };
  const Case cases[] = {{albo, DiseaseKind::chik, 0.6}, {aeg, DiseaseKind::deng, 0.88}, {aeg, DiseaseKind::zika, 0.88}};
  for (const Case& c : cases) {
    // Each case begins at the same point of the stream, so its draws can be matched by a fresh
    // generator with the same seed.
    gsl_rng_set(R, seed);
    ModelState state;
    const IterationInputs it = start(row(2.5, 7.5, 0.3, 16.2), prepared(c.species, c.disease), state);
    EXPECT_EQ(it.density_alpha, 2.5);
    // The row's 7.5 days round to 8. Halves move up rather than to the even number, as the 4.5
    // that becomes 5 in the window test shows.
    EXPECT_EQ(it.window_days, 8);
    EXPECT_EQ(it.logistic[0], 0.3);
    EXPECT_EQ(it.logistic[1], 16.2);
    EXPECT_EQ(state.human_bite_fraction, c.fraction);
    // These three are still unset because density_scale is written by the density evaluation, and
    // k and muV by the R0 evaluation.
    EXPECT_EQ(state.k, -999);
    EXPECT_EQ(state.muV, -999);
    EXPECT_EQ(state.density_scale, -999);

    // The same draws as the disease's own draw on an identically seeded generator.
    gsl_rng* own = R;
    // The draw function reads the global R, so a second generator takes its place for one call. It
    // has to be freed before the fixture's own is put back, or TearDown would free the wrong one
    // and this one would leak.
    R = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(R, seed);
    DiseaseParams want;
    draw_disease_params(c.disease, c.species, want);
    gsl_rng_free(R);
    R = own;
    // Fields that a disease does not draw are compared too: they stay at -999 on both sides, as ps
    // does for chik and zika.
    EXPECT_EQ(state.disease.omegaV, want.omegaV);
    EXPECT_EQ(state.disease.prob_c, want.prob_c);
    EXPECT_EQ(state.disease.prob_b, want.prob_b);
    EXPECT_EQ(state.disease.infectious_period, want.infectious_period);
    EXPECT_EQ(state.disease.ps, want.ps);
  }
}

TEST_F(Evaluation, DensityUsesTheDaysTemperatureForDAndTheWindowMeanForTheCurve) {
  temps[40] = 25.0;
  // The five-day window ends on day 40 itself, so its mean is (4 * 40 + 25) / 5 = 37 degrees
  // against 25 for the day. Swapping the two temperatures would change the result.
  for (int d = 36; d < 40; ++d) temps[d] = 40.0;  // hot days inside the window, not the day itself
  const CellInputs c = prepared(aeg, DiseaseKind::chik);
  ModelState state;
  const IterationInputs it = start(row(3.0, 5, 0.5, 20.0), c, state);
  double density = 0;
  const std::string err = capture_stderr([&] { density = density_of(c, it, 40, state); });
  const double scale = compute_density_scale(aeg, 0.4, 3.0, 25.0);
  EXPECT_EQ(state.density_scale, scale);
  EXPECT_EQ(density, logistic_function_density_day({0.5, 20.0}, scale, calculate_meanTemp_day(temps, 40, 5)));
  EXPECT_EQ(err, "");  // d of 25 degrees is in range; d of the 37-degree window mean is not used
}

TEST_F(Evaluation, WindowLengthsFromTheRow) {
  // Field 5 as the table may hold it: rounded, NaN as 0, beyond the int range saturated.
  struct Case {
    double field5;
    int window;  // the window the mean must be taken over
  };
  // Lengths above 365 are cut to the year, so 366 and 1e12 both act as 365. Huge negative values
  // are expected to give what a window of -1 gives, while -3 is passed on as it is.
  const Case cases[] = {{1, 1},      {4.5, 5},  {30, 30},   {365, 365},     {366, 365},
                        {1e12, 365}, {inf, 365}, {0, 0},    {nan_value, 0}, {-3, -3},
                        {-1e12, -1}, {-inf, -1}};
  // A ramp with a 3.3 degree bump every seventh day makes means over different lengths differ. Day
  // 0 is 13.3 and day 3 is 10.15; with a constant year a wrong length would go unnoticed.
  for (int d = 0; d < days_in_year; ++d) temps[d] = 10.0 + 0.05 * d + ((d % 7 == 0) ? 3.3 : 0.0);
  const CellInputs c = prepared(albo, DiseaseKind::chik);
  for (const Case& k : cases) {
    ModelState state;
    const IterationInputs it = start(row(3.0, k.field5, 0.5, 20.0), c, state);
    // Days 0 and 3 have fewer earlier days than most of these windows ask for, 180 lies mid-year
    // and 364 is the last day.
    for (const int day : {0, 3, 180, 364}) {
      double density = 0;
      const std::string err = capture_stderr([&] { density = density_of(c, it, day, state); });
      const double scale = compute_density_scale(albo, 0.4, 3.0, temps[day]);
      const double want = logistic_function_density_day({0.5, 20.0}, scale, calculate_meanTemp_day(temps, day, k.window));
      // A window of 0 gives a NaN mean, and NaN compares unequal even to itself, so this case
      // needs its own check. Negative windows take the other branch: an ordinary density and no
      // line.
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

// Both cells share the address of temps, the row and the window length, so a mean kept under any
// of these from the first cell would be wrongly reused in the second.
TEST_F(Evaluation, EachCellUsesItsOwnWindowMeans) {
  // The same window length in two cells evaluated one after the other.
  temps.fill(12.0);
  CellInputs c = prepared(albo, DiseaseKind::chik);
  ModelState state;
  IterationInputs it = start(row(3.0, 5, 0.5, 20.0), c, state);
  const double first = density_of(c, it, 100, state);

  temps.fill(24.0);
  c = prepared(albo, DiseaseKind::chik);
  it = start(row(3.0, 5, 0.5, 20.0), c, state);
  const double second = density_of(c, it, 100, state);
  const double scale = compute_density_scale(albo, 0.4, 3.0, 24.0);
  // Every day is 24 degrees, so the five-day mean is 24 and can be given directly.
  EXPECT_EQ(second, logistic_function_density_day({0.5, 20.0}, scale, 24.0));
  EXPECT_NE(first, second);
}

TEST_F(Evaluation, RatesAndR0UseTheDaysOwnTemperature) {
  for (const SpeciesKind species : {albo, aeg}) {
    temps.fill(30.0);
    // With a ten-day window the mean is (9 * 30 + 24) / 10 = 29.4, so rates taken from the mean,
    // or from a neighbouring day, would not match those at 24 degrees.
    temps[100] = 24.0;
    const CellInputs c = prepared(species, DiseaseKind::deng, 500);
    ModelState state;
    const IterationInputs it = start(row(3.0, 10, 0.5, 20.0), c, state);
    // Copied before the evaluation, because evaluate_R0 overwrites the temperature-dependent rates
    // in the state.
    const DiseaseParams drawn = state.disease;
    double density = 0;
    double r0 = 0;
    capture_stderr([&] {
      density = density_of(c, it, 100, state);
      r0 = R0_of(c, 100, density, state);
    });
    // Beginning from the draws keeps infectious_period and ps, which the dengue update leaves
    // alone, so the expected R0 uses the iteration's own values.
    DiseaseParams want = drawn;
    update_disease_rates(DiseaseKind::deng, species, 24.0, want);
    EXPECT_EQ(state.k, biting_rate(species, 24.0));
    // The third argument is the rate carried from before, still -999 in a fresh state.
    EXPECT_EQ(state.muV, mortality_rate(species, 24.0, -999));
    EXPECT_EQ(state.disease.omegaV, want.omegaV);
    EXPECT_EQ(state.disease.prob_c, want.prob_c);
    EXPECT_EQ(state.disease.prob_b, want.prob_b);
    EXPECT_EQ(state.disease.infectious_period, drawn.infectious_period);
    EXPECT_EQ(state.disease.ps, drawn.ps);
    EXPECT_EQ(r0, calculate_R0_day(DiseaseKind::deng, biting_rate(species, 24.0), mortality_rate(species, 24.0, -999),
                                   human_bite_fraction(species), want, density, 500));
  }
}

TEST_F(Evaluation, ZikaAegyptiKeepsItsFixedProbabilities) {
  temps.fill(25.0);
  const CellInputs c = prepared(aeg, DiseaseKind::zika);
  ModelState state;
  const IterationInputs it = start(row(3.0, 1, 0.5, 20.0), c, state);
  EXPECT_EQ(evaluate(c, it, 50, state), "");
  EXPECT_EQ(state.disease.prob_b, 0.214);
  EXPECT_EQ(state.disease.prob_c, 0.767);
  // At 25 degrees the exponent is 5.15 - 3.075 = 2.075, which gives about 1 / (7.96 + 4) = 0.0836.
  // The comparison is exact, so the grouping of the expression matters.
  EXPECT_EQ(state.disease.omegaV, 1 / (std::exp(5.15 - (0.123 * 25.0)) + 4));
  // Zika neither draws nor checks ps: it is negative here, yet the evaluation above printed
  // nothing.
  EXPECT_EQ(state.disease.ps, -999);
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
    ModelState state;
    const IterationInputs it = start(row(c.alpha, 1, 0.5, 20.0), ci, state);
    // Set after start_iteration, whose dengue draw would overwrite it. Drawn values lie between
    // 0.25 and 0.7, so the ps line needs a forced value above 1.
    if (c.force_ps) state.disease.ps = 1.2;
    EXPECT_EQ(evaluate(ci, it, 200, state), c.expected) << c.name;
  }
}

TEST_F(Evaluation, AlbopictusMortalityCarriesOverANanDay) {
  temps[0] = 20.0;
  temps[1] = nan_value;
  const CellInputs c = prepared(albo, DiseaseKind::chik);
  ModelState state;
  const IterationInputs it = start(row(3.0, 1, 0.5, 20.0), c, state);

  double r0 = 0;
  EXPECT_EQ(evaluate(c, it, 0, state, &r0), "");
  const double muV20 = mortality_rate(albo, 20.0, -999);
  EXPECT_EQ(state.muV, muV20);

  // Day 1: the previous evaluation's rate stays, so no muV line; k is NaN.
  EXPECT_EQ(capture_stderr([&] { r0 = R0_of(c, 1, 100.0, state); }), nan_R0);
  EXPECT_EQ(state.muV, muV20);
  EXPECT_TRUE(std::isnan(state.k));
  EXPECT_TRUE(std::isnan(r0));

  // Neither a new iteration nor a new cell resets it.
  start(row(3.0, 1, 0.5, 20.0), c, state);
  R0_of(c, 1, 100.0, state);
  EXPECT_EQ(state.muV, muV20);
  // With a whole year of NaN the new cell cannot supply a rate of its own, so the muV checked
  // below must come from the earlier cell through the state.
  temps.fill(nan_value);
  const CellInputs other = prepared(albo, DiseaseKind::chik);
  start(row(3.0, 1, 0.5, 20.0), other, state);
  EXPECT_EQ(capture_stderr([&] { R0_of(other, 7, 100.0, state); }), nan_R0);
  EXPECT_EQ(state.muV, muV20);
}

TEST_F(Evaluation, AlbopictusNanDayBeforeAnyRateKeepsMinus999) {
  temps[5] = nan_value;
  const CellInputs c = prepared(albo, DiseaseKind::chik);
  ModelState state;
  start(row(3.0, 1, 0.5, 20.0), c, state);
  double r0 = 0;
  // A NaN day hands back the carried value, here still -999, which fails the mortality check. The
  // NaN R0 comes from k.
  EXPECT_EQ(capture_stderr([&] { r0 = R0_of(c, 5, 100.0, state); }), muV_line + nan_R0);
  EXPECT_EQ(state.muV, -999);
  EXPECT_TRUE(std::isnan(r0));
}

TEST_F(Evaluation, AegyptiNanDayGivesNanMortality) {
  temps[0] = 20.0;
  temps[1] = nan_value;
  const CellInputs c = prepared(aeg, DiseaseKind::chik);
  ModelState state;
  const IterationInputs it = start(row(3.0, 1, 0.5, 20.0), c, state);
  // Day 0 leaves an ordinary muV in the state, so the NaN below shows that aegypti replaces the
  // carried rate where albopictus keeps it.
  evaluate(c, it, 0, state);
  EXPECT_EQ(capture_stderr([&] { R0_of(c, 1, 100.0, state); }), nan_R0);
  EXPECT_TRUE(std::isnan(state.muV));
}

TEST_F(Evaluation, NanWindowMeanGivesNanDensityAndNanR0) {
  // Day 10 with a window of 3 averages days 8 to 10. Its own 20 degrees keep k and muV ordinary,
  // so the NaN reaches R0 through the density.
  temps[9] = nan_value;  // inside the window of day 10, not the day itself
  const CellInputs c = prepared(albo, DiseaseKind::zika);
  ModelState state;
  const IterationInputs it = start(row(3.0, 3, 0.5, 20.0), c, state);
  double r0 = 0;
  EXPECT_EQ(evaluate(c, it, 10, state, &r0), nan_density + nan_R0);
  EXPECT_TRUE(std::isnan(r0));
  EXPECT_EQ(state.muV, mortality_rate(albo, 20.0, -999));
}

namespace {

// One evaluation made directly from the model functions, every value computed
// on the spot, as the reference for the tabled evaluation.
struct DirectResult {
  double density;
  double R0;
};

// Works straight from the row and the temperatures, without tables. The state is passed by
// reference because muV must carry from one call to the next, just as in the tabled path.
DirectResult evaluate_directly(const CellInputs& c, const ParamRow& r, int day, ModelState& s) {
  const double T = (*c.temps)[day];
  s.density_scale = compute_density_scale(c.species, c.occurrence_prob, density_alpha(r), T);
  const double mean = calculate_meanTemp_day(*c.temps, day, window_days(r));
  const double density = logistic_function_density_day({logistic_slope(r), logistic_midpoint(r)}, s.density_scale, mean);
  check_density(density);
  s.k = biting_rate(c.species, T);
  s.muV = mortality_rate(c.species, T, s.muV);
  // Mortality is checked before biting although it is computed after it; the order of the checks
  // sets the order of the lines, and the texts are compared whole.
  check_mortality_rate(s.muV);
  check_biting_rate(s.k);
  update_disease_rates(c.disease, c.species, T, s.disease);
  return {density, calculate_R0_day(c.disease, s.k, s.muV, s.human_bite_fraction, s.disease, density, c.population)};
}

// Comparing bytes lets a NaN match an identical NaN, which == would reject, and tells 0.0 from
// -0.0, which == would not.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Two cells with NaN, freezing, hot and ordinary days, several rows (windows
// of 0, negative, short, long and beyond the year), every species and disease:
// the tabled evaluation gives the same bits and the same lines as computing
// every value at every evaluation.
TEST(TabledEvaluation, MatchesTheModelFunctionsComputedOnTheSpot) {
  // The window fields become 12, 0, 365, -3, 1 and 13 days. The fractions 12.4 and 12.6 fall on
  // either side of the rounding point.
  const ParamRow rows[] = {row(1.5, 12.4, 0.3, 15), row(-2, 0.4, 0.5, 18), row(3, 400, 0.2, 12),
                           row(0.7, -3, 0.9, 20), row(2, 1, 0.4, 14), row(1, 12.6, 0.6, 16)};
  DailyTemps cells[2];
  for (int t = 0; t < days_in_year; ++t) {
    // Since 101 is prime, multiplying by 37 scatters the temperatures: days 1, 2 and 3 get 7.2,
    // 29.4 and -9 degrees. Neighbouring days differ sharply, so a value taken from the wrong day
    // shows.
    cells[0][t] = -15 + 60 * ((t * 37) % 101) / 100.0;  // -15 to 45 degrees
    cells[1][t] = 10 + 0.08 * t;
  }
  // Day 0 is NaN before any rate exists in the first row; in later rows it meets the muV left by
  // the previous row's last day. Days 5 and 6 make the carry span two days in a row.
  cells[0][0] = cells[0][5] = cells[0][6] = cells[0][200] = nan_value;
  cells[1][100] = inf;
  for (const SpeciesKind species : {albo, aeg}) {
    for (const DiseaseKind disease : {DiseaseKind::chik, DiseaseKind::deng, DiseaseKind::zika}) {
      // Both states and the tables live across the two cells and every row, so leftovers from an
      // earlier cell or row would make the two paths part.
      ModelState tabled_state;
      ModelState direct_state;
      DayTables tables;
      for (const DailyTemps& temps : cells) {
        const CellInputs c{species, disease, &temps, 0.35, 40};
        prepare_day_tables(c, tables);
        for (const ParamRow& r : rows) {
          // A newly allocated GSL generator starts from the library's default seed, so this one
          // and the one allocated below give the same draws without an explicit seed.
          R = gsl_rng_alloc(gsl_rng_mt19937);
          const IterationInputs it = start_iteration(r, c, tables, tabled_state);
          gsl_rng_free(R);
          R = gsl_rng_alloc(gsl_rng_mt19937);
          direct_state.human_bite_fraction = human_bite_fraction(species);
          draw_disease_params(disease, species, direct_state.disease);
          gsl_rng_free(R);
          R = nullptr;
          // Results are stored per day and compared after the capture, so the captured text holds
          // just what the evaluations print. muV needs saving because the next day may overwrite
          // it.
          std::array<double, days_in_year> density{}, R0{}, muV{};
          std::array<DirectResult, days_in_year> want{};
          std::array<double, days_in_year> want_muV{};
          const std::string tabled_lines = capture_stderr([&] {
            for (int day = 0; day < days_in_year; ++day) {
              density[day] = evaluate_density(c, tables, it, day, tabled_state);
              R0[day] = evaluate_R0(c, tables, day, density[day], tabled_state);
              muV[day] = tabled_state.muV;
            }
          });
          const std::string direct_lines = capture_stderr([&] {
            for (int day = 0; day < days_in_year; ++day) {
              want[day] = evaluate_directly(c, r, day, direct_state);
              want_muV[day] = direct_state.muV;
            }
          });
          for (int day = 0; day < days_in_year; ++day) {
            ASSERT_TRUE(same_bits(density[day], want[day].density)) << "day " << day;
            ASSERT_TRUE(same_bits(R0[day], want[day].R0)) << "day " << day;
            ASSERT_TRUE(same_bits(muV[day], want_muV[day])) << "day " << day;
          }
          // Compares the whole year's text at once, so a missing, extra or misplaced line on any
          // day fails here even when the numbers agree.
          ASSERT_EQ(tabled_lines, direct_lines);
        }
      }
    }
  }
}
