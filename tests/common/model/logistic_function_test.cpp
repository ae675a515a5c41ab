// Occurrence probability per cell, density scale and logistic density per evaluation.
#include "common/model/logistic_function.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "common/model/vector_traits.h"
#include "support/test_support.h"

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
constexpr SpeciesKind albo = SpeciesKind::albopictus;
constexpr SpeciesKind aeg = SpeciesKind::aegypti;

const char* const d_line = "error: oviposition rate, d, negative or greater than 1\n";

void expect_row(const OccurrenceCoefficients& c, double intercept, double c0, double c1, double c3, double c4) {
  EXPECT_EQ(c.intercept, intercept);
  EXPECT_EQ(c.coef_cov0, c0);
  EXPECT_EQ(c.coef_cov1, c1);
  EXPECT_EQ(c.coef_cov3, c3);
  EXPECT_EQ(c.coef_cov4, c4);
}

// The regression summed in its stated order.
double regression(const OccurrenceCoefficients& c, const std::array<double, 6>& x) {
  double s = c.intercept + c.coef_cov0 * x[0];
  s = s + c.coef_cov1 * x[1];
  s = s + c.coef_cov3 * x[3];
  s = s + c.coef_cov4 * x[4];
  return 1 / (std::exp(-s) + 1);
}

// The scale with the denominator and quotient in the extended type, rounded once.
double scale_extended(SpeciesKind species, double p, double alpha, double T) {
  const long double b = species == albo ? static_cast<long double>(1.8379 * 1e-4)
                                        : static_cast<long double>(6.4655e-05);
  const double a = species == albo ? 7.065 : 3.14;
  long double denominator = b * static_cast<long double>(a);
  if (species == aeg) denominator = denominator * static_cast<long double>(oviposition_rate(T));
  return static_cast<double>(static_cast<long double>(p * alpha) / denominator);
}

// The same computed in double only, to show the fixture tells the two apart.
double scale_double(SpeciesKind species, double p, double alpha, double T) {
  const double b = species == albo ? 1.8379 * 1e-4 : 6.4655e-05;
  const double a = species == albo ? 7.065 : 3.14;
  double denominator = b * a;
  if (species == aeg) denominator = denominator * oviposition_rate(T);
  return (p * alpha) / denominator;
}

constexpr bool extended_is_wider = std::numeric_limits<long double>::digits > std::numeric_limits<double>::digits;

}  // namespace

TEST(OccurrenceCoefficients, RowsOfTheTable) {
  expect_row(occurrence_coefficients(albo, ContinentKind::europe), -17.45971, 0.2383233, 0.5374626, 0.0008731735,
             0.004820618);
  expect_row(occurrence_coefficients(albo, ContinentKind::americas), -10.204877, 0.876233, -0.213569, 0.001792,
             0.028052);
  expect_row(occurrence_coefficients(aeg, ContinentKind::europe), -0.3313192, 0.6406277, -0.2473132, -0.0018763, 0);
  expect_row(occurrence_coefficients(aeg, ContinentKind::americas), -0.3313192, 0.6406277, -0.2473132, -0.0018763,
             0);
}

TEST(OccurrenceProbability, AegyptiWithZeroCovariates) {
  const std::array<double, 6> zero{};
  const double p = occurrence_probability(occurrence_coefficients(aeg, ContinentKind::europe), zero, unchecked());
  EXPECT_NEAR(p, 0.417920, 5e-7);
  EXPECT_EQ(p, 1 / (std::exp(0.3313192) + 1));
}

TEST(OccurrenceProbability, SumsInTheStatedOrderForEveryRow) {
  const std::array<double, 6> covariate_sets[] = {
      {12.5, 45.2, 3.3, 310.0, 23.1, 9.9},
      {-3.1, 17.0, 0.0, 1500.0, 180.0, -4.0},
      {0.7, 0.3, 100.0, 0.01, 0.02, 7.0},
  };
  const OccurrenceCoefficients rows[] = {occurrence_coefficients(albo, ContinentKind::europe),
                                         occurrence_coefficients(albo, ContinentKind::americas),
                                         occurrence_coefficients(aeg, ContinentKind::europe)};
  for (const auto& x : covariate_sets) {
    for (const auto& row : rows) EXPECT_EQ(occurrence_probability(row, x, unchecked()), regression(row, x)) << x[0];
  }
}

TEST(OccurrenceProbability, ContinentMattersForAlbopictusOnly) {
  const std::array<double, 6> x = {12.5, 45.2, 3.3, 310.0, 23.1, 9.9};
  EXPECT_NE(occurrence_probability(occurrence_coefficients(albo, ContinentKind::europe), x, unchecked()),
            occurrence_probability(occurrence_coefficients(albo, ContinentKind::americas), x, unchecked()));
  EXPECT_EQ(occurrence_probability(occurrence_coefficients(aeg, ContinentKind::europe), x, unchecked()),
            occurrence_probability(occurrence_coefficients(aeg, ContinentKind::americas), x, unchecked()));
}

TEST(OccurrenceProbability, CovariatesTwoAndFiveNeverEnter) {
  const OccurrenceCoefficients c = occurrence_coefficients(albo, ContinentKind::americas);
  const std::array<double, 6> x = {12.5, 45.2, 3.3, 310.0, 23.1, 9.9};
  std::array<double, 6> y = x;
  y[2] = nan_value;
  y[5] = -1e300;
  EXPECT_EQ(occurrence_probability(c, y, unchecked()), occurrence_probability(c, x, unchecked()));
}

TEST(OccurrenceProbability, ExtremeAndNanCovariatesPrintNothing) {
  const OccurrenceCoefficients c = occurrence_coefficients(albo, ContinentKind::europe);
  struct Case {
    std::array<double, 6> x;
    double expected;  // NaN means NaN
  };
  const Case cases[] = {
      {{nan_value, 0, 0, 0, 0, 0}, nan_value},
      {{0, 0, 0, inf, 0, 0}, 1.0},
      {{0, 0, 0, -inf, 0, 0}, 0.0},
  };
  for (const Case& k : cases) {
    double p = -1;
    const std::string err = diagnostics_of([&](Diagnostics& d) { p = occurrence_probability(c, k.x, d); });
    if (std::isnan(k.expected)) {
      EXPECT_TRUE(std::isnan(p));
    } else {
      EXPECT_EQ(p, k.expected);
    }
    EXPECT_EQ(err, "");
  }
}

TEST(DensityNorms, SpeciesConstants) {
  EXPECT_EQ(density_norm_a(albo), 7.065);
  EXPECT_EQ(density_norm_a(aeg), 3.14);

  const long double b_albo = density_norm_b(albo);
  const double product = 1.8379 * 1e-4;
  EXPECT_EQ(b_albo, static_cast<long double>(product));
  EXPECT_EQ(static_cast<long double>(static_cast<double>(b_albo)), b_albo);  // exactly a double
  EXPECT_EQ(static_cast<double>(b_albo), 0.00018379000000000003);
  EXPECT_EQ(static_cast<double>(b_albo), std::nextafter(0.00018379, 1.0));  // one ulp above
  EXPECT_NE(static_cast<double>(b_albo), 0.00018379);

  const long double b_aeg = density_norm_b(aeg);
  EXPECT_EQ(b_aeg, static_cast<long double>(6.4655e-05));
  EXPECT_EQ(static_cast<long double>(static_cast<double>(b_aeg)), b_aeg);
}

TEST(DensityNorms, ConstantProductsInDouble) {
  EXPECT_EQ((1.8379 * 1e-4) * 7.065, 0.0012984763500000004);
  EXPECT_EQ(6.4655e-05 * 3.14, 0.0002030167);
}

TEST(DensityScale, AlbopictusFiveOverTheNormsInEveryEvaluation) {
  // Several pairs give the product 5 exactly; the day's temperature plays no part.
  for (const auto& [p, alpha] : {std::pair{0.5, 10.0}, std::pair{1.0, 5.0}, std::pair{0.25, 20.0}}) {
    for (const double T : {-10.0, 15.0, 25.0, 40.0, nan_value}) {
      double scale = 0;
      const std::string err = diagnostics_of([&](Diagnostics& d) { scale = compute_density_scale(albo, p, alpha, T, d); });
      EXPECT_NEAR(scale, 3850.667, 5e-4);
      EXPECT_EQ(scale, scale_extended(albo, p, alpha, T));
      EXPECT_EQ(err, "");
    }
  }
}

TEST(DensityScale, DenominatorAndQuotientInTheExtendedType) {
  struct Case {
    SpeciesKind species;
    double p, alpha, T;
  };
  const Case cases[] = {
      {albo, 0.5, 10.0, 20.0}, {albo, 0.7, 1.0, 20.0},  {albo, 0.35, 38.0, 20.0}, {albo, 0.417920, 0.123, 5.0},
      {aeg, 0.5, 10.0, 10.0},  {aeg, 0.5, 10.0, 30.0},  {aeg, 0.5, 2.0, 25.0},    {aeg, 0.3, 25.9, 10.0},
      {aeg, 0.7, 19.0, 33.3},  {aeg, 0.417920, 3.3, 22.0},
  };
  int differs_from_double = 0;
  for (const Case& c : cases) {
    const double got = compute_density_scale(c.species, c.p, c.alpha, c.T, unchecked());
    EXPECT_EQ(got, scale_extended(c.species, c.p, c.alpha, c.T)) << c.p << " " << c.alpha << " " << c.T;
    if (scale_extended(c.species, c.p, c.alpha, c.T) != scale_double(c.species, c.p, c.alpha, c.T)) {
      ++differs_from_double;
    }
  }
  if (extended_is_wider) {
    EXPECT_GT(differs_from_double, 2);  // the fixture tells the two apart
  }
}

TEST(DensityScale, AegyptiDividesByTheDaysOvipositionRateAfterItsTest) {
  double scale = 0;
  std::string err = diagnostics_of([&](Diagnostics& d) { scale = compute_density_scale(aeg, 0.5, 10.0, 40.0, d); });
  EXPECT_EQ(err, d_line);
  EXPECT_EQ(scale, scale_extended(aeg, 0.5, 10.0, 40.0));
  EXPECT_NEAR(oviposition_rate(40.0), 1.1165, 5e-5);

  err = diagnostics_of([&](Diagnostics& d) { scale = compute_density_scale(aeg, 0.5, 10.0, 25.0, d); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(scale, scale_extended(aeg, 0.5, 10.0, 25.0));

  err = diagnostics_of([&](Diagnostics& d) { scale = compute_density_scale(aeg, 0.5, 10.0, nan_value, d); });
  EXPECT_EQ(err, "");
  EXPECT_TRUE(std::isnan(scale));
}

TEST(DensityScale, NegativeAlphaGivesANegativeScale) {
  EXPECT_LT(compute_density_scale(albo, 0.5, -3.0, 20.0, unchecked()), 0);
  EXPECT_EQ(compute_density_scale(albo, 0.5, -3.0, 20.0, unchecked()), scale_extended(albo, 0.5, -3.0, 20.0));
}

TEST(LogisticDensity, HalfAtTheMidpointAndTheStatedCurve) {
  const std::array<double, 2> params = {0.5, 20.0};  // slope, midpoint
  EXPECT_EQ(logistic_function_density_day(params, 100.0, 20.0), 50.0);
  EXPECT_NEAR(logistic_function_density_day(params, 100.0, 24.0), 88.0797, 5e-5);
  for (const double mean : {-5.0, 3.7, 17.3, 24.0, 31.9}) {
    for (const std::array<double, 2>& p : {std::array<double, 2>{0.5, 20.0}, std::array<double, 2>{0.13, 14.7},
                                           std::array<double, 2>{1.7, 11.1}}) {
      EXPECT_EQ(logistic_function_density_day(p, 3850.667, mean), 3850.667 / (std::exp((-p[0]) * (mean - p[1])) + 1))
          << mean;
    }
  }
  EXPECT_TRUE(std::isnan(logistic_function_density_day(params, 100.0, nan_value)));
}

TEST(CheckDensity, IndependentTestsInTheirOrder) {
  struct Case {
    double density;
    std::string expected;
  };
  const Case cases[] = {
      {-1.0, "error: negative density\n"},
      {nan_value, "error: nan density\n"},
      {inf, "error: infinite density\n"},
      {-inf, "error: negative density\nerror: infinite density\n"},
      {0.0, ""},
      {-0.0, ""},
      {88.0797, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diagnostics_of([&](Diagnostics& d) { check_density(c.density, d); }), c.expected) << c.density;
  }
}
