// The scan mirrors the season definition step by step, NaN days included: a
// NaN day neither starts, extends nor ends a run.
#include "season/season_stats.h"

#include <cmath>

namespace {

// True when R0 is above 1; at most 1 is tested separately so that NaN is neither.
bool above_one(double r) { return r > 1.0; }
bool at_most_one(double r) { return r <= 1.0; }

// Second pass over the turn of the year: only continues the run that ended
// on day 364 into the days from day 0 on.
void join_turn_of_year(const DailyR0& r0, double& run_length, double& length) {
  int last_day = -1;
  for (int t = 0; t < days_in_year; ++t) {
    if (above_one(r0[t])) {
      if (t - last_day == 1) {
        run_length += 1;
        last_day = t;
      }
    } else if (at_most_one(r0[t]) && t - last_day == 1) {
      if (run_length > length) length = run_length;
      return;
    }
  }
}

}  // namespace

int season_length(const DailyR0& r0, double& length, Diagnostics& diag) {
  length = -9999;
  double run_length = 0;
  int last_day = -1;
  for (int t = 0; t < days_in_year; ++t) {
    if (above_one(r0[t])) {
      if (t - last_day == 1) {
        run_length += 1;
        if (run_length == 365) length = 365;
        last_day = t;
      } else if (t - last_day <= 0) {
        append_diagnostic(diag, "error: last_day_R0_greater_1 is after day\n");
        return 1;
      } else {
        run_length = 1;
        last_day = t;
      }
    } else if (at_most_one(r0[t]) && t - last_day == 1 && run_length > length) {
      length = run_length;
    }
  }
  if (above_one(r0[days_in_year - 1]) && length < 365) join_turn_of_year(r0, run_length, length);
  if (length > 365) {
    append_diagnostic(diag, "error: the estimated length of the epidemic season is higher than 365 days\n");
    return 1;
  }
  return 0;
}

int season_statistics(const std::vector<double>& lengths, SeasonSummary& out, Diagnostics& diag) {
  const double n = static_cast<double>(lengths.size());
  double mean = 0;
  for (const double length : lengths) mean += length / n;
  double variance = 0;
  for (const double length : lengths) variance += (length - mean) * (length - mean);
  variance = variance / n;
  const double sd = std::sqrt(variance);
  if (sd < 0 || std::isnan(sd)) {
    append_diagnostic(diag, "error: the standard deviation is negative or NaN\n");
    return 1;
  }
  out = {mean, sd};
  return 0;
}
