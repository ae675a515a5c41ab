// What the simulation of one cell hands to the writer: its diagnostic text,
// its output lines, and whether it stops the run.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/text/diagnostics.h"
#include "common/text/paths.h"

enum class CellClass { missing_data, low_population, unsuitable, suitable };

// A deviation whose peak month may come from earlier cells (calverin).
struct PendingPeak {
  bool own = false;      // some monthly mean passed the floor: the cell sets the index
  int month = -999;      // the cell's own peak month
  double deviation = 0;  // around its own peak mean
  // Without an own peak: the deviation around the floor -999.0 with the samples
  // of month m, for each index m the run may have kept (-999 takes month 0).
  std::array<double, 12> around_floor{};
};

struct PendingPeaks {
  bool pending = false;  // true for a simulated calverin cell
  PendingPeak density;
  PendingPeak R0;
};

struct CellResult {
  Diagnostics diagnostics;
  std::array<std::string, max_output_files> lines;  // by season_output or density_output
  int status = 0;  // 1: the run stops at this cell; its text is printed, its lines are not
  bool suitable = false;  // the cell was simulated (counted by the progress line)
  // Memory ran out for this cell: the writer prints the message, which the
  // result could not be given without allocating.
  bool out_of_memory = false;
  PendingPeaks peaks;
  // For the opt-in extras: the run record's class counts and the region totals.
  CellClass kind = CellClass::missing_data;
  bool with_season = false;  // brinmoor: a mean season above 0 days
  bool few_people = false;   // calverin: simulated with 10 or fewer people
  double population = 0;
  std::vector<unsigned char> season_levels;  // with ARBO_REGIONS: season_level of each iteration
};
