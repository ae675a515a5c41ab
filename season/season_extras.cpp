// The probabilities are counts over the iteration count: the same exact
// season lengths and month-start R0 values the mean and the monthly means take.
#include "season/season_extras.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/run/region_totals.h"
#include "common/run/run_setup.h"

void count_R0_above(const std::array<double, 12>& month_R0, std::array<int, 12>& above) {
  // An R0 of exactly 1 or NaN adds nothing. The counts accumulate over the calls of one cell, so
  // `above` must start at zero.
  for (int m = 0; m < 12; ++m) above[m] += month_R0[m] > 1.0 ? 1 : 0;
}

// `sorted` must be ascending and not empty: with no values, size() - 1 would wrap around. Four
// values at p = 0.25 give h = 0.75, so the result lies three quarters of the way from sorted[0] to
// sorted[1].
double quantile_type7(const std::vector<double>& sorted, double p) {
  const double h = static_cast<double>(sorted.size() - 1) * p;
  const double j = std::floor(h);
  const auto k = static_cast<std::size_t>(j);
  // At the last index there is no upper neighbour to read; a single value ends here for every p.
  if (k + 1 >= sorted.size()) return sorted[k];
  return sorted[k] + (h - j) * (sorted[k + 1] - sorted[k]);
}

namespace {

// Bucket 0 holds -9999, bucket d + 1 the length d.
constexpr int length_buckets = 367;

int bucket_of(double length) {
  if (length == -9999.0) return 0;
  // The range and whole-number tests come before the cast, so the index stays within 1 to 366.
  if (length >= 0 && length <= 365 && length == std::floor(length)) return static_cast<int>(length) + 1;
  return -1;
}

double length_of(int bucket) { return bucket == 0 ? -9999.0 : bucket - 1; }

}  // namespace

std::array<double, 5> season_quantile_values(const std::vector<double>& lengths) {
  std::array<double, 5> out{};
  std::array<int, length_buckets> count{};
  for (double d : lengths) {
    const int b = bucket_of(d);
    // One length without a bucket makes the counts unusable, so all five quantiles then come from
    // a sorted copy.
    if (b < 0) {
      std::vector<double> sorted = lengths;
      std::sort(sorted.begin(), sorted.end());
      for (std::size_t q = 0; q < out.size(); ++q) out[q] = quantile_type7(sorted, season_quantiles[q]);
      return out;
    }
    ++count[static_cast<std::size_t>(b)];
  }
  // first[b]: the sorted position of bucket b's first value.
  std::array<long, length_buckets + 1> first{};
  for (int b = 0; b < length_buckets; ++b) first[b + 1] = first[b] + count[static_cast<std::size_t>(b)];
  const auto at = [&](std::size_t position) {
    // The first start beyond `position` belongs to the bucket after the wanted one. Empty buckets
    // share their successor's start and are passed over. For lengths 0, 0, 10: first[1] = 0,
    // first[2] to first[11] = 2, first[12] = 3, so at(1) is 0 and at(2) is 10.
    const auto* end = std::upper_bound(first.begin(), first.end(), static_cast<long>(position));
    return length_of(static_cast<int>(end - first.begin()) - 1);
  };
  const std::size_t n = lengths.size();
  for (std::size_t q = 0; q < out.size(); ++q) {
    // quantile_type7's steps, with at(k) for sorted[k].
    const double h = static_cast<double>(n - 1) * season_quantiles[q];
    const double j = std::floor(h);
    const auto k = static_cast<std::size_t>(j);
    out[q] = k + 1 >= n ? at(k) : at(k) + (h - j) * (at(k + 1) - at(k));
  }
  return out;
}

void append_season_distribution(std::string& line, const std::vector<double>& lengths,
                                const std::array<int, 12>& R0_above, const std::array<double, 12>& mean_R0) {
  line.reserve(line.size() + 18 * 8);  // one allocation for the line's usual length
  const double n = static_cast<double>(lengths.size());
  // Both 0 and the -9999 marker count as no season.
  const auto with_season = std::count_if(lengths.begin(), lengths.end(), [](double d) { return d > 0; });
  append_fixed(line, static_cast<double>(with_season) / n, 4, '\t');
  for (double q : season_quantile_values(lengths)) append_fixed(line, q, 1, '\t');
  for (int m = 0; m < 12; ++m) {
    // NaN values are never counted as above 1, so without this test such a month would print an
    // ordinary-looking share.
    const double share = std::isnan(mean_R0[m]) ? std::numeric_limits<double>::quiet_NaN() : R0_above[m] / n;
    append_fixed(line, share, 4, m < 11 ? '\t' : '\n');
  }
}

void append_fixed_season_distribution(std::string& line, double value) {
  append_fixed(line, value, 4, '\t');
  for (std::size_t q = 0; q < season_quantiles.size(); ++q) append_fixed(line, value, 1, '\t');
  for (int m = 0; m < 12; ++m) append_fixed(line, value, 4, m < 11 ? '\t' : '\n');
}

std::vector<unsigned char> season_levels(const std::vector<double>& lengths) {
  std::vector<unsigned char> levels(lengths.size());
  // Level i stays with iteration i, in the order of `lengths`.
  for (std::size_t i = 0; i < lengths.size(); ++i) levels[i] = season_level(lengths[i]);
  return levels;
}
