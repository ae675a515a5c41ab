// Biting, mortality and oviposition rates, cycle lengths and their range tests.
#include "common/model/vector_traits.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
constexpr SpeciesKind albo = SpeciesKind::albopictus;
constexpr SpeciesKind aeg = SpeciesKind::aegypti;

// The oviposition rate with its constants written as the divisions they stand for.
double oviposition_from_divisions(double T) {
  const double TK = T + 273.15;
  const double r = 1 / TK;
  // The exponent is zero at 298 K, about 24.85 degrees, so e1 is 1 there and grows with warmth.
  const double e1 = std::exp((1.0 / 298 - r) * (15725 / 1.987));
  const double e2 = std::exp((1.0 / 447.2 - r) * (1756481 / 1.987));
  // At 25 degrees the first factor is 298.15 * 0.294 / 298 = 0.29415, e1 is about 1.01345 and e2
  // is 0, which gives 0.2981.
  return (((TK * 0.294) / 298) * e1) / (e2 + 1);
}

// The three albopictus pieces and the two aegypti pieces, in their grouping.
double albo_low(double T) { return 1 / (std::exp((T * 0.576) - 4.04) + 1.1) + 0.12; }
// At 15 degrees this is 0.076275 - 0.2835 + 0.336 = 0.128775.
double albo_mid(double T) { return ((T * T) * 0.000339 - (0.0189 * T)) + 0.336; }
double albo_high(double T) { return 1 / (std::exp(32.2 - (T * 0.92)) + 1.065) + 0.0747; }
double aeg_low(double T) { return 1 / (std::exp((T * 0.72) - 3.05) + 1.22) + 0.196; }
double aeg_high(double T) { return 1 / (std::exp(51.4 - (T * 1.3)) + 1.14) + 0.192; }

// Compared as whole texts, so wording and the closing newline count. The mortality line speaks
// only of negative values because that rate has no upper limit.
const char* const d_line = "error: oviposition rate, d, negative or greater than 1\n";
const char* const muV_line = "error: mortality rate muV negative\n";
const char* const k_line = "error: biting rate k negative or greater than 1\n";

}  // namespace

TEST(BitingRate, StatedValuesAndGrouping) {
  EXPECT_NEAR(biting_rate(albo, 25), 0.1009, 5e-5);
  // 0.0043 * 25 + 0.0943 = 0.2018; albopictus gets half of it, 0.1009.
  EXPECT_NEAR(biting_rate(aeg, 25), 0.2018, 5e-5);
  // Near -21.93 degrees the two terms almost cancel, so a different grouping or rounding would
  // show most clearly there.
  for (const double T : {-30.0, -21.93, 0.0, 7.3, 25.0, 31.7, 40.0, 250.0}) {
    EXPECT_EQ(biting_rate(albo, T), ((0.0043 * T) + 0.0943) * 0.5) << T;
    EXPECT_EQ(biting_rate(aeg, T), (0.0043 * T) + 0.0943) << T;
  }
  // Cold is not clamped: at -25 degrees aegypti gives -0.1075 + 0.0943 = -0.0132. Callers learn of
  // it through check_biting_rate.
  EXPECT_LT(biting_rate(albo, -25), 0);
  EXPECT_LT(biting_rate(aeg, -25), 0);
  EXPECT_TRUE(std::isnan(biting_rate(albo, nan_value)));
  EXPECT_TRUE(std::isnan(biting_rate(aeg, nan_value)));
}

TEST(MortalityRate, StatedValuesAtThePieceBoundaries) {
  // A boundary temperature belongs to the piece above it: 15 to the middle one, 26.3 and, for
  // aegypti, 22 to the upper one. Because the pieces jump, moving a comparison from below to
  // at-or-below would change these results, at 26.3 from 0.0750 to 0.0734.
  EXPECT_NEAR(mortality_rate(albo, 15, -999), 0.128775, 5e-7);
  EXPECT_NEAR(mortality_rate(albo, 26.3, -999), 0.0750340, 5e-8);
  EXPECT_NEAR(mortality_rate(aeg, 22, -999), 0.1920000001, 5e-11);
  // The pieces do not join: the neighbouring formula gives a visibly different value.
  EXPECT_NEAR(albo_low(15), 0.1299, 5e-5);
  EXPECT_NEAR(albo_mid(26.3), 0.07341, 5e-6);
  EXPECT_NEAR(aeg_low(22), 0.196, 5e-4);
}

TEST(MortalityRate, EachTemperatureUsesItsPiece) {
  struct Case {
    SpeciesKind species;
    double T;
    double (*piece)(double);
  };
  // The pairs 14.99 and 15, 26.29 and 26.3, and 21.99 and 22 sit on either side of each switch, so
  // a shifted limit picks the wrong formula for one of them.
  const Case cases[] = {
      {albo, -40, albo_low},   {albo, 0, albo_low},      {albo, 14.99, albo_low},  {albo, 15, albo_mid},
      {albo, 20, albo_mid},    {albo, 26.29, albo_mid},  {albo, 26.3, albo_high},  {albo, 35, albo_high},
      {albo, 60, albo_high},   {aeg, -40, aeg_low},      {aeg, 10, aeg_low},       {aeg, 21.99, aeg_low},
      {aeg, 22, aeg_high},     {aeg, 30, aeg_high},      {aeg, 60, aeg_high},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mortality_rate(c.species, c.T, -999), c.piece(c.T)) << "T " << c.T;
    EXPECT_EQ(mortality_rate(c.species, c.T, 0.37), c.piece(c.T)) << "T " << c.T << ", current ignored";
    EXPECT_GT(mortality_rate(c.species, c.T, -999), 0) << "T " << c.T;
  }
}

TEST(MortalityRate, AlbopictusNanTemperatureKeepsTheCallersValue) {
  // Every comparison with NaN is false, so no albopictus piece is chosen and the third argument
  // comes back unchanged, whether negative, zero or above 1. A caller that passes last month's
  // rate thereby carries it forward.
  for (const double current : {-999.0, -9999.0, 0.0, 0.0753, 1.5}) {
    EXPECT_EQ(mortality_rate(albo, nan_value, current), current);
  }
  // A NaN passed in also comes back, and needs isnan because EXPECT_EQ cannot match it.
  EXPECT_TRUE(std::isnan(mortality_rate(albo, nan_value, nan_value)));
}

TEST(MortalityRate, AegyptiNanTemperatureTakesTheUpperPieceAndIsNan) {
  // Unlike albopictus, the caller's number is lost here: the NaN goes through the formula.
  EXPECT_TRUE(std::isnan(mortality_rate(aeg, nan_value, 0.2)));
  EXPECT_TRUE(std::isnan(mortality_rate(aeg, nan_value, -999)));
}

TEST(OvipositionRate, ConstantsAreTheDivisionsTheyStandFor) {
  // Each literal must be the very double that the division yields. Otherwise code using the
  // literals would differ in the last bits from oviposition_from_divisions, which the tests below
  // compare exactly.
  EXPECT_EQ(1.0 / 298, 0.003355704697986577);
  EXPECT_EQ(1.0 / 447.2, 0.0022361359570661895);
  EXPECT_EQ(15725 / 1.987, 7913.940613990941);
  EXPECT_EQ(1756481 / 1.987, 883986.4116758932);
}

TEST(OvipositionRate, StatedValuesAndTheFourSteps) {
  EXPECT_NEAR(oviposition_rate(25), 0.29810, 5e-6);
  // The rate is not capped at 1; values above it are left for check_oviposition_rate to report.
  EXPECT_NEAR(oviposition_rate(40), 1.1165, 5e-5);
  // 38.69 lies close to where the rate passes 1, and 51 and 52 on either side of the point where
  // e2 stops being zero.
  for (const double T : {-20.0, 0.0, 10.0, 25.0, 33.3, 38.69, 40.0, 51.0, 52.0, 60.0}) {
    EXPECT_EQ(oviposition_rate(T), oviposition_from_divisions(T)) << T;
  }
  // Below about 51.6 degrees the high-temperature term underflows: d is the numerator alone.
  const double TK = 40 + 273.15;
  EXPECT_EQ(oviposition_rate(40), ((TK * 0.294) / 298) * std::exp((1.0 / 298 - 1 / TK) * (15725 / 1.987)));
  EXPECT_LT(oviposition_rate(38.6), 1);
  EXPECT_GT(oviposition_rate(38.8), 1);
  EXPECT_TRUE(std::isnan(oviposition_rate(nan_value)));
}

TEST(GonotrophicCycle, StatedLengths) {
  // The aegypti length is the reciprocal of the oviposition rate, 1 / 0.2981 = 3.3545.
  EXPECT_NEAR(gonotrophic_cycle_length(aeg, 25), 3.3545, 5e-5);
  // Albopictus has its own quadratic: 41.4 - 83.1 + 45.3 = 3.6 at 30 degrees.
  EXPECT_NEAR(gonotrophic_cycle_length(albo, 30), 3.6, 5e-2);
  for (const double T : {-5.0, 10.0, 18.0, 20.0, 22.0, 25.0, 30.0, 35.0, 40.0}) {
    EXPECT_EQ(gonotrophic_cycle_length(albo, T), ((T * T) * 0.046 - (T * 2.77)) + 45.3) << T;
    EXPECT_EQ(gonotrophic_cycle_length(aeg, T), 1 / oviposition_from_divisions(T)) << T;
  }
  EXPECT_TRUE(std::isnan(gonotrophic_cycle_length(albo, nan_value)));
  EXPECT_TRUE(std::isnan(gonotrophic_cycle_length(aeg, nan_value)));
}

TEST(HumanBiteFraction, SpeciesConstants) {
  EXPECT_EQ(human_bite_fraction(albo), 0.6);
  EXPECT_EQ(human_bite_fraction(aeg), 0.88);
}

TEST(TraitChecks, EachTestPrintsItsLineOnlyOutsideItsRange) {
  struct Case {
    void (*check)(double, Diagnostics&);
    double value;
    std::string expected;
  };
  // The limits 0 and 1 themselves are accepted. Infinity passes the mortality test, which has only
  // a lower limit, but fails the other two. NaN passes all three, since it is neither below nor
  // above anything.
  const Case cases[] = {
      {check_oviposition_rate, -0.01, d_line},  {check_oviposition_rate, 1.1165, d_line},
      {check_oviposition_rate, inf, d_line},    {check_oviposition_rate, -inf, d_line},
      {check_oviposition_rate, 0.0, ""},        {check_oviposition_rate, 1.0, ""},
      {check_oviposition_rate, 0.2981, ""},     {check_oviposition_rate, nan_value, ""},
      {check_mortality_rate, -1e-9, muV_line},  {check_mortality_rate, -9999, muV_line},
      {check_mortality_rate, -inf, muV_line},   {check_mortality_rate, 0.0, ""},
      {check_mortality_rate, 5.0, ""},          {check_mortality_rate, inf, ""},
      {check_mortality_rate, nan_value, ""},    {check_biting_rate, -0.0132, k_line},
      {check_biting_rate, 1.0001, k_line},      {check_biting_rate, inf, k_line},
      {check_biting_rate, 0.0, ""},             {check_biting_rate, 1.0, ""},
      {check_biting_rate, 0.2018, ""},          {check_biting_rate, nan_value, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diagnostics_of([&](Diagnostics& d) { c.check(c.value, d); }), c.expected) << "value " << c.value;
  }
}

TEST(TraitChecks, HotAndColdDaysPrintWhatTheirValuesCallFor) {
  EXPECT_EQ(diagnostics_of([](Diagnostics& d) { check_oviposition_rate(oviposition_rate(40), d); }), d_line);
  EXPECT_EQ(diagnostics_of([](Diagnostics& d) { check_oviposition_rate(oviposition_rate(25), d); }), "");
  EXPECT_EQ(diagnostics_of([](Diagnostics& d) { check_biting_rate(biting_rate(albo, -25), d); }), k_line);
  EXPECT_EQ(diagnostics_of([](Diagnostics& d) { check_biting_rate(biting_rate(aeg, -25), d); }), k_line);
  // The upper limit is crossed between these two: 211 degrees gives 0.9073 + 0.0943 = 1.0016,
  // while 210 gives 0.9973.
  EXPECT_EQ(diagnostics_of([](Diagnostics& d) { check_biting_rate(biting_rate(aeg, 211), d); }), k_line);
  EXPECT_EQ(diagnostics_of([](Diagnostics& d) { check_biting_rate(biting_rate(aeg, 210), d); }), "");
}

TEST(TraitChecks, NanTemperaturePrintsNothing) {
  const std::string out = diagnostics_of([](Diagnostics& d) {
    check_oviposition_rate(oviposition_rate(nan_value), d);
    // Only aegypti is used for mortality: albopictus would hand back the -999 passed in, and that
    // prints the negative line.
    check_mortality_rate(mortality_rate(aeg, nan_value, -999), d);
    check_biting_rate(biting_rate(aeg, nan_value), d);
    check_biting_rate(biting_rate(albo, nan_value), d);
  });
  EXPECT_EQ(out, "");
}
