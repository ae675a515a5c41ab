// Climatic suitability: covariate threshold, month scan with the carried mortality rate.
#include "common/model/mask_suitability.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr SpeciesKind albo = SpeciesKind::albopictus;
constexpr SpeciesKind aeg = SpeciesKind::aegypti;

const std::string muV_line = "error mask_suitability: mortality rate negative\n";
const std::string cycle_line = "error mask_suitability: length of the gonotrophic cycle negative\n";

// An aegypti month below absolute zero: the oviposition rate is -0, the cycle
// length minus infinity, so the month prints the cycle line and qualifies.
constexpr double below_absolute_zero = -1e6;

std::array<double, 12> months(double all) {
  std::array<double, 12> m;
  m.fill(all);
  return m;
}

std::array<double, 12> months(double all, int index, double value) {
  std::array<double, 12> m = months(all);
  m[index] = value;
  return m;
}

struct Case {
  const char* name;
  SpeciesKind species;
  std::array<double, 12> temps;
  double covariate3;
  double mask;
  std::string messages;
};

}  // namespace

TEST(MaskSuitability, StatedCases) {
  std::array<double, 12> two_nan_then_25 = months(18.0);
  two_nan_then_25[0] = nan_value;
  two_nan_then_25[1] = nan_value;
  two_nan_then_25[2] = 25.0;

  const Case cases[] = {
      {"covariate at 200", albo, months(20.0), 200.0, 0, ""},
      {"covariate NaN", albo, months(20.0), nan_value, 0, ""},
      {"covariate just below", aeg, months(22.0), 199.99, 0, ""},
      {"albopictus 18 all year", albo, months(18.0), 250, 0, ""},
      {"albopictus 18 with one month at 20", albo, months(18.0, 7, 20.0), 250, 1, ""},
      {"albopictus 35 all year", albo, months(35.0), 250, 0, ""},
      {"aegypti 20 all year", aeg, months(20.0), 250, 0, ""},
      {"aegypti 20 with one month at 22", aeg, months(20.0, 9, 22.0), 250, 1, ""},
      {"albopictus two NaN months then 25", albo, two_nan_then_25, 250, 1, muV_line + muV_line},
      {"aegypti all NaN", aeg, months(nan_value), 250, 0, ""},
  };
  for (const Case& c : cases) {
    double mask = -1;
    const std::string err = diagnostics_of([&](Diagnostics& d) { mask = mask_suitability(c.species, c.temps, c.covariate3, d); });
    EXPECT_EQ(mask, c.mask) << c.name;
    EXPECT_EQ(err, c.messages) << c.name;
  }
}

TEST(MaskSuitability, CovariateAtOrBelowThresholdLooksAtNoMonth) {
  // These months would print twelve lines if they were looked at.
  for (const double cov : {200.0, 0.0, -5.0, nan_value}) {
    double mask = -1;
    const std::string err = diagnostics_of([&](Diagnostics& d) { mask = mask_suitability(albo, months(nan_value), cov, d); });
    EXPECT_EQ(mask, 0) << cov;
    EXPECT_EQ(err, "") << cov;
  }
}

TEST(MaskSuitability, StartingMortalityIsCarriedThroughNanMonths) {
  // All twelve months NaN: -9999 stays in place the whole year, one line per month.
  std::string twelve;
  for (int m = 0; m < 12; ++m) twelve += muV_line;
  double mask = -1;
  std::string err = diagnostics_of([&](Diagnostics& d) { mask = mask_suitability(albo, months(nan_value), 250, d); });
  EXPECT_EQ(mask, 0);
  EXPECT_EQ(err, twelve);

  // After a month with a number the carried rate is positive: NaN months print nothing.
  std::array<double, 12> later_nan = months(nan_value);
  later_nan[0] = 18.0;
  err = diagnostics_of([&](Diagnostics& d) { mask = mask_suitability(albo, later_nan, 250, d); });
  EXPECT_EQ(mask, 0);
  EXPECT_EQ(err, "");

  // A NaN month before the first number prints, later ones do not.
  std::array<double, 12> nan_first = months(18.0);
  nan_first[0] = nan_value;
  nan_first[3] = nan_value;
  err = diagnostics_of([&](Diagnostics& d) { mask = mask_suitability(albo, nan_first, 250, d); });
  EXPECT_EQ(mask, 0);
  EXPECT_EQ(err, muV_line);
}

TEST(MaskSuitability, MessagesDoNotStopTheMonthsComparison) {
  // The cycle line is printed and the same month still makes the cell suitable.
  double mask = -1;
  const std::string err =
      diagnostics_of([&](Diagnostics& d) { mask = mask_suitability(aeg, months(20.0, 4, below_absolute_zero), 250, d); });
  EXPECT_EQ(mask, 1);
  EXPECT_EQ(err, cycle_line);
}

TEST(MaskSuitability, FirstSuitableMonthEndsTheScan) {
  // January qualifies; February would print the cycle line if it were evaluated.
  std::array<double, 12> temps = months(20.0);
  temps[0] = 22.0;
  temps[1] = below_absolute_zero;
  double mask = -1;
  std::string err = diagnostics_of([&](Diagnostics& d) { mask = mask_suitability(aeg, temps, 250, d); });
  EXPECT_EQ(mask, 1);
  EXPECT_EQ(err, "");

  // The same February after a January that does not qualify is evaluated and prints.
  temps[0] = 20.0;
  err = diagnostics_of([&](Diagnostics& d) { mask = mask_suitability(aeg, temps, 250, d); });
  EXPECT_EQ(mask, 1);
  EXPECT_EQ(err, cycle_line);
}
