// R0 of one evaluation: its grouping, the dengue ps test and the three R0 tests.
#include "common/model/r0.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

const std::string ps_line = "error: proportion of symptomatic infections, ps, negative or greater than 1\n";
const std::string negative_line = "error: negative R0\n";
const std::string infinite_line = "error: infinite R0\n";
const std::string nan_line = "error: nan R0\n";

// The arguments of calculate_R0_day apart from the disease and the diagnostics. It stays a plain
// aggregate, so the tests can fill it with braces; the member order is therefore part of how every
// set below is read.
struct Inputs {
  double k, muV, hbf;
  DiseaseParams p;
  double density, population;
};

// The worked example: k 0.2, fraction 0.6, muV 0.1, omegaV 0.4, prob_c 0.8,
// prob_b 0.6, infectious period 5, density 200, population 100.
Inputs worked(double ps = -999) {
  // In declaration order this is k 0.2, muV 0.1, hbf 0.6, then the disease parameters left at
  // zero, density 200 and population 100. All are doubles, so swapped values would still compile.
  Inputs in{0.2, 0.1, 0.6, {}, 200, 100};
  in.p.omegaV = 0.4;
  in.p.prob_c = 0.8;
  in.p.prob_b = 0.6;
  in.p.infectious_period = 5;
  // The default of -999 lies outside 0 to 1, so a dengue run has to pass its own ps or it prints
  // the ps line.
  in.p.ps = ps;
  return in;
}

// The six steps in their grouping.
double grouped(bool dengue, const Inputs& in) {
  // With the worked inputs kh is 0.2 * 0.6 = 0.12, h is 0.8 * 0.12 * 5 * (200 / 100) = 0.96 and s
  // is 0.4 / (0.1 + 0.4) = 0.8. The brackets matter: results are compared with EXPECT_EQ, and
  // regrouping can change the last bits.
  const double kh = in.k * in.hbf;
  const double h = ((in.p.prob_c * kh) * in.p.infectious_period) * (in.density / in.population);
  const double s = in.p.omegaV / (in.muV + in.p.omegaV);
  // Without ps, v is 0.6 * 0.12 / 0.1 = 0.72 and R0 is 0.96 * 0.8 * 0.72 = 0.55296. For dengue ps
  // multiplies kh first, so a ps of 0.5 halves v to 0.36 and R0 to 0.27648.
  const double v = dengue ? (in.p.prob_b * (in.p.ps * kh)) / in.muV : (in.p.prob_b * kh) / in.muV;
  return (h * s) * v;
}

// Makes one evaluation and returns R0. The text it printed replaces what err held, so one string
// can serve several calls in a row without old lines piling up.
double run(DiseaseKind disease, const Inputs& in, std::string* err = nullptr) {
  double r0 = 0;
  const std::string out = diagnostics_of([&](Diagnostics& d) { r0 = calculate_R0_day(disease, in.k, in.muV, in.hbf, in.p, in.density, in.population, d); });
  if (err != nullptr) *err = out;
  return r0;
}

}  // namespace

// Each result is checked twice: bit for bit against grouped, and against a number worked out by
// hand, which would also expose a mistake that grouped and the code under test have in common.
TEST(CalculateR0, WorkedExample) {
  for (const DiseaseKind d : {DiseaseKind::chik, DiseaseKind::zika}) {
    std::string err;
    const double r0 = run(d, worked(), &err);
    EXPECT_EQ(r0, grouped(false, worked()));
    EXPECT_NEAR(r0, 0.55296, 1e-15);
    EXPECT_EQ(err, "");
  }
  std::string err;
  const double r0 = run(DiseaseKind::deng, worked(0.5), &err);
  EXPECT_EQ(r0, grouped(true, worked(0.5)));
  EXPECT_NEAR(r0, 0.27648, 1e-15);
  EXPECT_EQ(err, "");
}

TEST(CalculateR0, GroupingOfTheSixSteps) {
  // Inputs with no exact binary form, where other groupings change the last bits.
  const Inputs sets[] = {
      {0.1009, 0.075375, 0.6, {0.0913, 0.71, 0.43, 4.37, 0.61}, 1234.567, 3333.3},
      {0.2018, 0.192, 0.88, {0.0836, 0.767, 0.214, 6.1, 0.29}, 77.7, 12.3},
      {0.137, 0.311, 0.6, {0.123, 0.333, 0.777, 2.9, 0.69}, 3850.667, 10.000001},
  };
  for (const Inputs& in : sets) {
    for (const DiseaseKind d : {DiseaseKind::chik, DiseaseKind::deng, DiseaseKind::zika}) {
      EXPECT_EQ(run(d, in), grouped(d == DiseaseKind::deng, in)) << "density " << in.density;
    }
  }
}

TEST(CalculateR0, ChikAndZikaNeverReadPs) {
  // The reference is taken with ps at -999. If ps entered the product, the NaN and infinite values
  // below would show in R0, and the out-of-range ones would print a line.
  const double expected = run(DiseaseKind::chik, worked());
  for (const double ps : {-999.0, 1.2, -0.5, nan_value, inf}) {
    for (const DiseaseKind d : {DiseaseKind::chik, DiseaseKind::zika}) {
      std::string err;
      EXPECT_EQ(run(d, worked(ps), &err), expected) << ps;
      EXPECT_EQ(err, "") << ps;
    }
  }
}

TEST(CalculateR0, DenguePsTestPrintsAndKeepsTheValue) {
  std::string err;
  const double r0 = run(DiseaseKind::deng, worked(1.2), &err);
  EXPECT_EQ(err, ps_line);
  // The range test only reports: 1.2 goes into the product as it is, neither clamped nor replaced.
  EXPECT_EQ(r0, grouped(true, worked(1.2)));

  run(DiseaseKind::deng, worked(-0.1), &err);  // negative ps makes R0 negative too
  EXPECT_EQ(err, ps_line + negative_line);
  // Both ends of the range are allowed. A ps of 0 makes R0 zero, which is not negative and so
  // prints nothing either.
  run(DiseaseKind::deng, worked(1.0), &err);
  EXPECT_EQ(err, "");
  run(DiseaseKind::deng, worked(0.0), &err);
  EXPECT_EQ(err, "");
  run(DiseaseKind::deng, worked(nan_value), &err);  // a NaN ps is not tested, R0 is
  EXPECT_EQ(err, nan_line);
}

TEST(CalculateR0, PsLineComesBeforeTheR0Lines) {
  Inputs in = worked(1.2);
  // With ps still positive, a density of minus infinity makes R0 minus infinity, which is both
  // negative and infinite, so three lines come out of one call.
  in.density = -inf;
  std::string err;
  run(DiseaseKind::deng, in, &err);
  EXPECT_EQ(err, ps_line + negative_line + infinite_line);
  in.density = nan_value;
  run(DiseaseKind::deng, in, &err);
  EXPECT_EQ(err, ps_line + nan_line);
}

TEST(CalculateR0, IndependentR0TestsInTheirOrder) {
  struct Case {
    const char* name;
    double density;
    double omegaV;
    std::string expected;
  };
  // A NaN is neither below zero nor infinite, so it gets the nan line alone. An omegaV of 0 is
  // harmless because muV 0.1 keeps the divisor of s above zero: s is 0 / 0.1 = 0.
  const Case cases[] = {
      {"negative", -200, 0.4, negative_line},
      {"minus infinity", -inf, 0.4, negative_line + infinite_line},
      {"plus infinity", inf, 0.4, infinite_line},
      {"NaN density", nan_value, 0.4, nan_line},
      {"NaN omegaV", 200, nan_value, nan_line},
      {"zero density", 0, 0.4, ""},
      {"zero omegaV", 200, 0.0, ""},
      {"positive", 200, 0.4, ""},
  };
  for (const DiseaseKind d : {DiseaseKind::chik, DiseaseKind::deng, DiseaseKind::zika}) {
    for (const Case& c : cases) {
      // A ps of 0.5 is within range, so dengue adds no ps line and the same expected text holds
      // for all three diseases.
      Inputs in = worked(0.5);
      in.density = c.density;
      in.p.omegaV = c.omegaV;
      std::string err;
      const double r0 = run(d, in, &err);
      EXPECT_EQ(err, c.expected) << c.name;
      const double want = grouped(d == DiseaseKind::deng, in);
      // NaN compares unequal even to itself, so EXPECT_EQ would fail on a correct NaN result.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(r0)) << c.name;
      } else {
        EXPECT_EQ(r0, want) << c.name;
      }
    }
  }
}

TEST(CalculateR0, ZeroDensityGivesZeroAndNoLine) {
  Inputs in = worked(0.5);
  in.density = 0;
  for (const DiseaseKind d : {DiseaseKind::chik, DiseaseKind::deng, DiseaseKind::zika}) {
    std::string err;
    EXPECT_EQ(run(d, in, &err), 0.0);
    EXPECT_EQ(err, "");
  }
}
