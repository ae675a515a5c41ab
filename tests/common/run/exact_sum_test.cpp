// The exact population sums: order-free bits, the one rounding to a double
// (ties to even), the shortest text, and the exact form's round trip.
#include "common/run/exact_sum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

ExactSum sum_of(const std::vector<double>& values) {
  ExactSum s;
  for (double v : values) add_exact(s, v);
  return s;
}

bool same(const ExactSum& a, const ExactSum& b) {
  return a.limb[0] == b.limb[0] && a.limb[1] == b.limb[1] && a.limb[2] == b.limb[2];
}

TEST(ExactSum, SummableRange) {
  EXPECT_TRUE(summable(8));
  EXPECT_TRUE(summable(10.5));
  EXPECT_TRUE(summable(std::nextafter(0x1p64, 0)));
  for (double v : {7.999, 0.0, -10.0, 0x1p64, double(NAN), double(INFINITY)}) EXPECT_FALSE(summable(v)) << v;
}

TEST(ExactSum, RoundedOnceByHand) {
  struct Case {
    std::vector<double> values;
    double want;
    const char* text;
  };
  const Case cases[] = {
      {{}, 0, "0"},
      {{10.5, 20.25}, 30.75, "30.75"},
      // 2^60 + 8 is no double: the nearest is 2^60 (spacing 256 there).
      {{0x1p60, 8}, 0x1p60, "1152921504606846976"},
      // Halfway between 2^60 and 2^60 + 256: to the even mantissa, 2^60.
      {{0x1p60, 128}, 0x1p60, "1152921504606846976"},
      // Halfway between 2^60 + 256 (odd) and 2^60 + 512 (even): up.
      {{0x1p60, 256, 128}, 0x1p60 + 512, "1152921504606847488"},
      // Just above the half: up, though each addend alone would vanish.
      {{0x1p60, 64, 64, 8}, 0x1p60 + 256, "1152921504606847232"},
      // The exact sum lies halfway between two doubles (2^-48 apart there): to the even one.
      {{10.1, 20.2}, 30.299999999999997, "30.299999999999997"},
  };
  for (const Case& c : cases) {
    const double got = nearest_double(sum_of(c.values));
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(shortest_text(got), c.text);
  }
}

// Two doubles summed exactly and rounded once are their IEEE sum, the
// literal here: pairs across the whole range, so that the kept bits and the
// rounding bits fall on every limb boundary.
TEST(ExactSum, PairsAsTheIeeeSum) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> exponent(3, 63.99);
  std::uniform_real_distribution<double> mantissa(1, 2);
  for (int k = 0; k < 200000; ++k) {
    const double a = std::ldexp(mantissa(random), static_cast<int>(exponent(random)));
    const double b = k % 3 == 0 ? std::nextafter(a, 0) : std::ldexp(mantissa(random), static_cast<int>(exponent(random)));
    if (!summable(a) || !summable(b) || !summable(a + b)) continue;
    ASSERT_EQ(nearest_double(sum_of({a, b})), a + b) << std::hexfloat << a << " " << b;
  }
}

TEST(ExactSum, SameBitsInAnyOrderAndGrouping) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> people(10, 5e6);
  std::vector<double> values;
  for (int i = 0; i < 2000; ++i) values.push_back(people(random) * (i % 17 == 0 ? 1e9 : 1));
  const ExactSum forward = sum_of(values);
  std::vector<double> shuffled = values;
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  EXPECT_TRUE(same(sum_of(shuffled), forward));
  // In chunks of 7, the parts summed into one: as a chunked run does.
  ExactSum parts;
  for (std::size_t at = 0; at < shuffled.size(); at += 7) {
    std::vector<double> piece(shuffled.begin() + static_cast<long>(at),
                              shuffled.begin() + static_cast<long>(std::min(at + 7, shuffled.size())));
    ExactSum p = sum_of(piece);
    ExactSum through;
    ASSERT_TRUE(parse_exact_text(exact_text(p), through));
    add_exact(parts, through);
  }
  EXPECT_TRUE(same(parts, forward));
  // A floating sum would depend on the order here; the exact one rounds to
  // the long double sum's neighbourhood.
  long double approx = 0;
  for (double v : values) approx += v;
  EXPECT_NEAR(static_cast<double>(nearest_double(forward) / approx), 1.0, 1e-15);
}

// The fast form against add_exact: the same value once the carries are done,
// with digits near their limit.
TEST(ExactSum, DigitSumsAsExactSums) {
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> exponent(3, 63.99);
  std::uniform_real_distribution<double> mantissa(1, 2);
  ExactSum exact;
  DigitSum fast;
  for (int k = 0; k < 50000; ++k) {
    const double v = k % 5 == 0 ? std::nextafter(0x1p64, 0)
                                : std::ldexp(mantissa(random), static_cast<int>(exponent(random)));
    add_exact(exact, v);
    add_digits(fast, digits_of(scaled_addend(v)));
  }
  EXPECT_TRUE(same(exact_of(fast), exact));
  DigitSum full;
  for (std::uint64_t& d : full.digit) d = ~std::uint64_t{0};
  ExactSum want;
  for (int j = 0; j < 4; ++j) {
    ExactSum part;
    part.limb[j / 2] = ~std::uint64_t{0} << (32 * (j % 2));
    part.limb[j / 2 + 1] = j % 2 == 1 ? 0xffffffffu : 0;
    add_exact(want, part);
  }
  EXPECT_TRUE(same(exact_of(full), want));
}

TEST(ExactSum, ExactTextRoundTripAndRefusals) {
  ExactSum big;
  for (int i = 0; i < 1000; ++i) add_exact(big, std::nextafter(0x1p64, 0));
  ExactSum back;
  ASSERT_TRUE(parse_exact_text(exact_text(big), back));
  EXPECT_TRUE(same(back, big));
  EXPECT_EQ(exact_text(ExactSum{}), "x0");
  EXPECT_EQ(exact_text(sum_of({8})), "x10000000000000");  // 8 = 2^52 units of 2^-49
  for (const char* bad : {"", "x", "0x10", "x1G", "12", "x-1", "x1000000000000000000000000000000000000000000000000"}) {
    EXPECT_FALSE(parse_exact_text(bad, back)) << bad;
  }
}

}  // namespace
