// Length of the epidemic season of one iteration and its statistics over a cell.
#pragma once

#include <array>
#include <vector>

#include "common/model/temperature.h"
#include "common/text/diagnostics.h"

using DailyR0 = std::array<double, days_in_year>;

// Longest run of consecutive days with R0 above 1, the run ending on day 364
// joined to the run starting on day 0; -9999 when no run is ever measured
// (possible only with NaN days). Returns 1 after appending the message of a stop.
int season_length(const DailyR0& r0, double& length, Diagnostics& diag);

struct SeasonSummary {
  double mean = 0;
  double sd = 0;
};

// Mean (each term divided before it is added) and population deviation.
// Returns 1 after appending "error: the standard deviation is negative or NaN\n".
int season_statistics(const std::vector<double>& lengths, SeasonSummary& out, Diagnostics& diag);
