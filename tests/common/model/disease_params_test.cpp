// Disease parameters: the draws of an iteration in their order, and the
// temperature-dependent rates of dengue and of zika carried by aegypti.
#include "common/model/disease_params.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
constexpr SpeciesKind albo = SpeciesKind::albopictus;
constexpr SpeciesKind aeg = SpeciesKind::aegypti;

// Equal, or both NaN.
::testing::AssertionResult same(double got, double want) {
  if ((std::isnan(got) && std::isnan(want)) || got == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << ", want " << want;
}

void expect_fields(const DiseaseParams& got, const DiseaseParams& want, const std::string& where) {
  EXPECT_TRUE(same(got.omegaV, want.omegaV)) << where << ": omegaV";
  EXPECT_TRUE(same(got.prob_c, want.prob_c)) << where << ": prob_c";
  EXPECT_TRUE(same(got.prob_b, want.prob_b)) << where << ": prob_b";
  EXPECT_TRUE(same(got.infectious_period, want.infectious_period)) << where << ": infectious_period";
  EXPECT_TRUE(same(got.ps, want.ps)) << where << ": ps";
}

// Brière curve in its stated grouping.
double br(double c, double T0, double Tm, double T) { return ((c * T) * (T - T0)) * std::sqrt(Tm - T); }

constexpr unsigned long seed = 20240613;

// The generator under test and a second one with the same type and seed; the expected values
// come from direct gsl_ran_flat calls on the second one, in the stated order.
class Draws : public ::testing::Test {
 public:
  void SetUp() override {
    generator = gsl_rng_alloc(gsl_rng_mt19937);
    twin = gsl_rng_alloc(gsl_rng_mt19937);
    counter = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(generator, seed);
    gsl_rng_set(twin, seed);
    gsl_rng_set(counter, seed);
  }
  void TearDown() override {
    gsl_rng_free(generator);
    gsl_rng_free(twin);
    gsl_rng_free(counter);
  }
  double U(double a, double b) { return gsl_ran_flat(twin, a, b); }

  // True when the generator has consumed exactly as many variates as `counter`
  // after skipping n more; the generator itself is left untouched.
  bool consumed_in_step(int n) {
    for (int i = 0; i < n; ++i) gsl_rng_get(counter);
    gsl_rng* a = gsl_rng_clone(generator);
    gsl_rng* b = gsl_rng_clone(counter);
    bool equal = true;
    for (int i = 0; i < 4; ++i) equal = equal && gsl_rng_get(a) == gsl_rng_get(b);
    gsl_rng_free(a);
    gsl_rng_free(b);
    return equal;
  }

  gsl_rng* generator = nullptr;
  gsl_rng* twin = nullptr;
  gsl_rng* counter = nullptr;
};

// One variate U(lo, hi) of an iteration and how it enters its field.
enum class Use { as_is, reciprocal, percent };
struct Draw {
  double DiseaseParams::*field;
  double lo, hi;
  Use use;
};

// A field an iteration sets without a draw.
struct Fixed {
  double DiseaseParams::*field;
  double value;
};

struct DrawCase {
  const char* name;
  DiseaseKind disease;
  SpeciesKind species;
  std::vector<Draw> draws;  // in the order the generator gives them
  std::vector<Fixed> fixed;
};

// The fields, as the draws' table names them.
constexpr auto f_omegaV = &DiseaseParams::omegaV;
constexpr auto f_prob_c = &DiseaseParams::prob_c;
constexpr auto f_prob_b = &DiseaseParams::prob_b;
constexpr auto f_infectious = &DiseaseParams::infectious_period;
constexpr auto f_ps = &DiseaseParams::ps;

// A Brière curve's constant, lower and upper temperature.
struct Curve {
  double c, T0, Tm;
};

// Dengue's three temperature-dependent rates for a species.
struct DengueCurves {
  SpeciesKind species;
  const char* name;
  Curve omegaV, prob_c, prob_b;
};

}  // namespace

TEST(DiseaseParamsRecord, EveryFieldStartsAtMinus999) {
  const DiseaseParams p;
  EXPECT_EQ(p.omegaV, -999);
  EXPECT_EQ(p.prob_c, -999);
  EXPECT_EQ(p.prob_b, -999);
  EXPECT_EQ(p.infectious_period, -999);
  EXPECT_EQ(p.ps, -999);
}

TEST_F(Draws, EachDiseaseAndSpeciesDrawsInItsOrderAndCount) {
  const DrawCase cases[] = {
      {"chik albopictus", DiseaseKind::chik, albo,
       {{f_omegaV, 2, 3, Use::reciprocal}, {f_prob_c, 0.7, 1, Use::as_is}, {f_prob_b, 0.5, 0.8, Use::as_is},
        {f_infectious, 2, 7, Use::as_is}},
       {}},
      {"chik aegypti", DiseaseKind::chik, aeg,
       {{f_omegaV, 7, 15, Use::reciprocal}, {f_prob_c, 0.005, 0.71, Use::as_is}, {f_prob_b, 0.001, 0.57, Use::as_is},
        {f_infectious, 2, 7, Use::as_is}},
       {}},
      {"deng albopictus", DiseaseKind::deng, albo, {{f_infectious, 2, 5, Use::as_is}, {f_ps, 0.25, 0.7, Use::as_is}}, {}},
      {"deng aegypti", DiseaseKind::deng, aeg, {{f_infectious, 2, 5, Use::as_is}, {f_ps, 0.25, 0.7, Use::as_is}}, {}},
      {"zika albopictus", DiseaseKind::zika, albo,
       {{f_omegaV, 7, 14, Use::reciprocal}, {f_prob_c, 6.65, 10, Use::percent}, {f_prob_b, 1, 100, Use::percent},
        {f_infectious, 4, 7, Use::as_is}},
       {}},
      {"zika aegypti", DiseaseKind::zika, aeg, {{f_infectious, 4, 7, Use::as_is}}, {{f_prob_b, 0.214}, {f_prob_c, 0.767}}},
  };
  for (const DrawCase& c : cases) {
    gsl_rng_set(generator, seed);
    gsl_rng_set(twin, seed);
    gsl_rng_set(counter, seed);
    DiseaseParams got;
    DiseaseParams want;
    for (int iteration = 0; iteration < 3; ++iteration) {
      const std::string where = std::string(c.name) + ", iteration " + std::to_string(iteration);
      draw_disease_params(c.disease, c.species, generator, got);
      for (const Fixed& f : c.fixed) want.*f.field = f.value;
      for (const Draw& d : c.draws) {
        const double u = U(d.lo, d.hi);
        want.*d.field = d.use == Use::reciprocal ? 1 / u : d.use == Use::percent ? u / 100 : u;
      }
      expect_fields(got, want, where);
      EXPECT_TRUE(consumed_in_step(static_cast<int>(c.draws.size()))) << where << ": draws per iteration";
    }
  }
}

TEST_F(Draws, DrawsLeaveTheFieldsTheyDoNotAssign) {
  // Dengue draws leave the temperature rates; chik and zika leave ps.
  DiseaseParams p;
  p.omegaV = 0.11;
  p.prob_c = 0.22;
  p.prob_b = 0.33;
  draw_disease_params(DiseaseKind::deng, aeg, generator, p);
  EXPECT_EQ(p.omegaV, 0.11);
  EXPECT_EQ(p.prob_c, 0.22);
  EXPECT_EQ(p.prob_b, 0.33);

  for (const DiseaseKind d : {DiseaseKind::chik, DiseaseKind::zika}) {
    for (const SpeciesKind s : {albo, aeg}) {
      DiseaseParams q;
      draw_disease_params(d, s, generator, q);
      EXPECT_EQ(q.ps, -999);
    }
  }

  // zika with aegypti draws no omegaV: it comes from the temperature.
  DiseaseParams z;
  z.omegaV = 0.0836;
  for (int i = 0; i < 5; ++i) {
    draw_disease_params(DiseaseKind::zika, aeg, generator, z);
    EXPECT_EQ(z.omegaV, 0.0836);
    EXPECT_EQ(z.prob_b, 0.214);
    EXPECT_EQ(z.prob_c, 0.767);
  }
}

TEST(DengueRates, BriereCurvesWithClampsAndUpperCuts) {
  const double temps[] = {-10, -1, 0,    5,   10.39, 10.68, 12,    15.84, 20,    25, 29.8, 33, 35.83, 35.9,
                          36.4, 36.5, 36.82, 36.9, 37, 37.46, 37.5, 40, 43.05, 44, 45.9, 46, nan_value};
  auto max0 = [](double x) { return x < 0 ? 0.0 : x; };
  auto clamp01 = [](double x) { return x < 0 ? 0.0 : (x > 1 ? 1.0 : x); };
  // The probabilities are cut to 0 above their curve's upper temperature; omegaV is not.
  auto cut = [&](const Curve& k, double T) { return T > k.Tm ? 0.0 : clamp01(br(k.c, k.T0, k.Tm, T)); };
  const DengueCurves species[] = {
      {albo, "albopictus", {0.000109, 10.39, 43.05}, {0.000439, 3.62, 36.82}, {0.000735, 15.84, 36.4}},
      {aeg, "aegypti", {6.65e-05, 10.68, 45.9}, {0.000491, 12.22, 37.46}, {0.000849, 17.05, 35.83}},
  };
  for (const double T : temps) {
    for (const DengueCurves& k : species) {
      DiseaseParams p;
      p.infectious_period = 3.3;
      p.ps = 0.44;
      update_disease_rates(DiseaseKind::deng, k.species, T, p, unchecked());
      const std::string at = std::string(k.name) + " T " + std::to_string(T);
      EXPECT_TRUE(same(p.omegaV, max0(br(k.omegaV.c, k.omegaV.T0, k.omegaV.Tm, T)))) << at;
      EXPECT_TRUE(same(p.prob_c, cut(k.prob_c, T))) << at;
      EXPECT_TRUE(same(p.prob_b, cut(k.prob_b, T))) << at;
      EXPECT_EQ(p.infectious_period, 3.3) << at;
      EXPECT_EQ(p.ps, 0.44) << at;
    }
  }
}

TEST(DengueRates, StatedTemperatures) {
  struct Case {
    SpeciesKind species;
    double T;
    // -1: positive and finite; -2: NaN; otherwise the exact value.
    double omegaV, prob_c, prob_b;
  };
  constexpr double positive = -1, nan_mark = -2;
  const Case cases[] = {
      {albo, 10.39, 0, positive, 0},      // omegaV zero at its T0
      {albo, 36.82, positive, 0, 0},      // square root of 0
      {albo, 36.9, positive, 0, 0},       // cut on T before the curve would be NaN
      {albo, 37, positive, 0, 0},
      {albo, 40, positive, 0, 0},
      {albo, 44, nan_mark, 0, 0},         // omegaV has no upper cut
      {aeg, 5, 0, 0, 0},                  // between 0 and T0 every curve is negative
      {aeg, 36, positive, positive, 0},
      {aeg, 37.5, positive, 0, 0},
      {aeg, 45.9, 0, 0, 0},
      {aeg, 46, nan_mark, 0, 0},
      {albo, -10, positive, positive, 1},  // below 0 the curves are positive again
      {aeg, -10, positive, positive, 1},
      {albo, nan_value, nan_mark, nan_mark, nan_mark},  // the clamps let NaN through
      {aeg, nan_value, nan_mark, nan_mark, nan_mark},
  };
  auto check = [&](double got, double want, const std::string& what) {
    if (want == positive) {
      EXPECT_GT(got, 0) << what;
      EXPECT_TRUE(std::isfinite(got)) << what;
    } else if (want == nan_mark) {
      EXPECT_TRUE(std::isnan(got)) << what;
    } else {
      EXPECT_EQ(got, want) << what;
    }
  };
  for (const Case& c : cases) {
    DiseaseParams p;
    std::string err = diagnostics_of([&](Diagnostics& d) { update_disease_rates(DiseaseKind::deng, c.species, c.T, p, d); });
    const std::string at = std::string(c.species == albo ? "albopictus" : "aegypti") + " T " + std::to_string(c.T);
    check(p.omegaV, c.omegaV, at + " omegaV");
    check(p.prob_c, c.prob_c, at + " prob_c");
    check(p.prob_b, c.prob_b, at + " prob_b");
    EXPECT_EQ(err, "") << at;
  }
}

TEST(DengueRates, AlbopictusAtMinusTen) {
  DiseaseParams p;
  update_disease_rates(DiseaseKind::deng, albo, -10, p, unchecked());
  EXPECT_NEAR(p.omegaV, 0.162, 5e-4);
  EXPECT_NEAR(p.prob_c, 0.409, 5e-4);
  EXPECT_NEAR(br(0.000735, 15.84, 36.4, -10), 1.29, 5e-3);
  EXPECT_EQ(p.prob_b, 1.0);
}

TEST(ZikaAegyptiRate, OmegaVFromTemperatureWithoutALine) {
  DiseaseParams p;
  p.prob_b = 0.214;
  p.prob_c = 0.767;
  p.infectious_period = 5.5;
  std::string err = diagnostics_of([&](Diagnostics& d) { update_disease_rates(DiseaseKind::zika, aeg, 25, p, d); });
  EXPECT_NEAR(p.omegaV, 0.0836, 5e-5);
  EXPECT_EQ(p.omegaV, 1 / (std::exp(5.15 - (0.123 * 25.0)) + 4));
  EXPECT_EQ(err, "");
  EXPECT_EQ(p.prob_b, 0.214);
  EXPECT_EQ(p.prob_c, 0.767);
  EXPECT_EQ(p.infectious_period, 5.5);
  EXPECT_EQ(p.ps, -999);

  // No temperature, finite or not, leaves [0, 0.25]; NaN passes silently.
  for (const double T : {-1e6, -273.15, -40.0, 0.0, 10.0, 36.0, 45.0, 1e6, inf, -inf, nan_value}) {
    DiseaseParams q;
    err = diagnostics_of([&](Diagnostics& d) { update_disease_rates(DiseaseKind::zika, aeg, T, q, d); });
    EXPECT_EQ(err, "") << T;
    EXPECT_TRUE(same(q.omegaV, 1 / (std::exp(5.15 - (0.123 * T)) + 4))) << T;
    if (!std::isnan(T)) {
      EXPECT_GE(q.omegaV, 0) << T;
      EXPECT_LE(q.omegaV, 0.25) << T;
    }
  }
}

TEST(OtherRates, ChikAndZikaAlbopictusChangeNothing) {
  struct Case {
    DiseaseKind disease;
    SpeciesKind species;
  };
  const Case cases[] = {{DiseaseKind::chik, albo}, {DiseaseKind::chik, aeg}, {DiseaseKind::zika, albo}};
  for (const Case& c : cases) {
    for (const double T : {-10.0, 5.0, 25.0, 44.0, nan_value}) {
      DiseaseParams p;
      p.omegaV = 0.4;
      p.prob_c = 0.8;
      p.prob_b = 0.6;
      p.infectious_period = 5;
      std::string err = diagnostics_of([&](Diagnostics& d) { update_disease_rates(c.disease, c.species, T, p, d); });
      EXPECT_EQ(p.omegaV, 0.4);
      EXPECT_EQ(p.prob_c, 0.8);
      EXPECT_EQ(p.prob_b, 0.6);
      EXPECT_EQ(p.infectious_period, 5);
      EXPECT_EQ(p.ps, -999);
      EXPECT_EQ(err, "");
    }
  }
}
