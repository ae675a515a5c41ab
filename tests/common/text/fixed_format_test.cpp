// Fixed-point writing against printf itself, on every kind of value the
// output lines can hold and on the rounding ties and boundaries.
#include "common/text/fixed_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::string by_printf(double x, int decimals) {
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, x);
  return text;
}

// Empty when format_fixed leaves the value to printf.
std::string by_format_fixed(double x, int decimals) {
  char text[32];
  return std::string(text, format_fixed(x, decimals, text));
}

double from_bits(std::uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

void expect_as_printf(double x) {
  for (int decimals = 0; decimals <= 9; ++decimals) {
    const std::string got = by_format_fixed(x, decimals);
    if (got.empty()) {
      EXPECT_FALSE(std::isfinite(x) && std::fabs(x) < 0x1p53) << by_printf(x, 17);
      continue;
    }
    ASSERT_EQ(got, by_printf(x, decimals)) << std::hexfloat << x << " decimals " << decimals;
  }
}

TEST(FixedFormat, SpecialValuesAndEdges) {
  const double max = std::numeric_limits<double>::max();
  for (double x : {0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 0.625, 0.875, -0.125, 0.005, 0.015,
                   0.045, 2.675, 1.005, 0.0049999999999999, 0.00499999999999999999, 0.995, 9.995, 99.995, 1e-300,
                   -1e-300, 4.9e-324, -4.9e-324, 2.2250738585072014e-308, 0x1p52, 0x1p52 + 1, 0x1p53 - 1,
                   -(0x1p53 - 1), 0x1p53, 1e300, max, -max, std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), std::nan(""), -std::nan("")}) {
    expect_as_printf(x);
  }
}

// Exact ties at 2 to 6 decimals: odd multiples of 2^-k near the rounding points.
TEST(FixedFormat, TiesGoToEven) {
  for (int k = 1; k <= 24; ++k) {
    for (int j = 1; j < 2000; j += 2) {
      const double x = std::ldexp(j, -k);
      expect_as_printf(x);
      expect_as_printf(-x);
      expect_as_printf(x + 1e6);
    }
  }
}

// Each side of the decimal rounding boundaries, one ulp apart.
TEST(FixedFormat, NeighboursOfRoundingBoundaries) {
  for (int decimals = 1; decimals <= 6; ++decimals) {
    const double step = std::pow(10.0, -decimals);
    for (int k = 0; k < 3000; ++k) {
      const double boundary = (k + 0.5) * step * (1 + k % 97);
      for (double x = std::nextafter(boundary, 0), n = 0; n < 3; ++n, x = std::nextafter(x, 1e300)) {
        expect_as_printf(x);
      }
    }
  }
}

TEST(FixedFormat, RandomValuesOfEveryMagnitude) {
  std::mt19937_64 random(20261220);
  for (int k = 0; k < 100000; ++k) {
    const std::uint64_t bits = random();
    // Any bit pattern, and patterns whose exponent lies where output values do.
    expect_as_printf(from_bits(bits));
    const std::uint64_t exponent = 1023 - 40 + (bits >> 58) % 95;
    expect_as_printf(from_bits((bits & 0x800fffffffffffffULL) | (exponent << 52)));
  }
}

}  // namespace
