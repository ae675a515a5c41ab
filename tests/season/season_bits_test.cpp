// The season length from day bits against the day-by-day scan, on every
// shape of run that matters and on random NaN-free years.
#include "season/season_bits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "season/season_stats.h"
#include "support/test_support.h"

namespace {

struct Span {
  int from, to;
};

// The scan's own length of a year whose spans are above 1 (values 2 and 0.5
// stand for above and at most 1), and the bits of the same year.
double scan_length(const DailyR0& r0) {
  double length = 0;
  Diagnostics diag;
  EXPECT_EQ(season_length(r0, length, diag), 0);
  EXPECT_EQ(diag.text, "");
  return length;
}

void year(const std::vector<Span>& spans, DailyR0& r0, DayBits& bits) {
  r0.fill(0.5);
  bits.fill(0);
  for (const Span& s : spans) {
    for (int t = s.from; t <= s.to; ++t) {
      r0[t] = 2.0;
      set_day(bits, t);
    }
  }
}

}  // namespace

TEST(SeasonBits, AgreesWithTheScanOnEveryShapeOfRun) {
  const struct {
    const char* name;
    std::vector<Span> spans;
  } cases[] = {
      {"no day above", {}},
      {"every day above", {{0, 364}}},
      {"every day but the first", {{1, 364}}},
      {"every day but the last", {{0, 363}}},
      {"every day but one inside", {{0, 199}, {201, 364}}},
      {"turn of the year joined", {{0, 9}, {300, 364}}},
      {"only the last day", {{364, 364}}},
      {"first and last day", {{0, 0}, {364, 364}}},
      {"joined run shorter than an inner one", {{0, 2}, {100, 199}, {362, 364}}},
      {"runs across word edges", {{60, 70}, {127, 128}, {191, 256}, {319, 321}}},
      {"alternating days", {}},
  };
  for (const auto& c : cases) {
    DailyR0 r0;
    DayBits bits;
    year(c.spans, r0, bits);
    if (std::string(c.name) == "alternating days") {
      for (int t = 0; t < days_in_year; t += 2) {
        r0[t] = 2.0;
        set_day(bits, t);
      }
    }
    EXPECT_EQ(season_length_from_bits(bits), scan_length(r0)) << c.name;
  }
}

TEST(SeasonBits, AgreesWithTheScanOnRandomYears) {
  std::uint64_t s = 88172645463325252ULL;
  auto next = [&] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  for (int n = 0; n < 20000; ++n) {
    DailyR0 r0;
    DayBits bits;
    year({}, r0, bits);
    // Runs of random lengths; the density of days above 1 varies from year to year.
    const unsigned threshold = static_cast<unsigned>(next() % 64);
    bool above = next() % 2 != 0;
    for (int t = 0; t < days_in_year;) {
      const int length = 1 + static_cast<int>(next() % (n % 3 == 0 ? 200 : 12));
      for (int k = 0; k < length && t < days_in_year; ++k, ++t) {
        if (above) {
          r0[t] = 2.0;
          set_day(bits, t);
        }
      }
      above = (next() % 64) < threshold ? !above : above;
      if (!above && next() % 2) above = true;
    }
    ASSERT_EQ(season_length_from_bits(bits), scan_length(r0)) << "year " << n;
  }
}
