// Per-iteration totals by region (ARBO_REGIONS): a regions file gives each
// area cell a region number (0 to 65535) or none; brinmoor adds each
// simulated cell's population, iteration by iteration, to its region's totals
// of the cells whose season lasts at least 1, 30 and 90 days, and counts the
// cells of at least 1 day. The sums are exact (exact_sum.h), so the totals do
// not depend on threads or chunks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/run/exact_sum.h"

constexpr int region_limit = 65536;  // region numbers 0 .. 65535
constexpr int season_thresholds = 3;
constexpr double season_threshold_days[season_thresholds] = {1, 30, 90};

// How many thresholds a season length reaches (0 to 3): the one byte per
// iteration a cell hands to the totals.
unsigned char season_level(double length);

struct RegionTotals {
  std::string path;                   // the regions file
  std::FILE* lines = nullptr;         // open at the next cell's line
  long long line = 0;                 // the next line's number, from 0
  std::vector<int> regions;           // the regions that hold a cell, in order
  std::vector<int> slot;              // region -> index in regions, or -1
  int iterations = 0;
  // [slot][iteration][threshold] and [slot][iteration]: `pending` while the
  // run adds (the fast form), `population` once settled or read back.
  std::vector<DigitSum> pending;
  std::vector<ExactSum> population;
  std::vector<std::uint64_t> cells;
};

// One line of a regions file, without its line feed: "" (no region, -1) or
// decimal digits of 0 to 65535. False when malformed.
bool parse_region_line(const std::string& text, int& region);

// Reads the whole regions file: one line per cell, each empty or a region
// number. Refuses, with one line, a file that cannot be opened ("error opening
// file %s for reading\n"), one that is not a regular file, a malformed line
// ("error: regions file %s line %lld is not a region number from 0 to 65535
// or empty\n", lines from 1) and, when `area_cells` >= 0, a line count other
// than the area's ("error: regions file %s has %lld lines for the area's %lld
// cells\n"). Then opens it at line `first` for the run. 0, or 1 after the message.
int open_region_totals(const std::string& path, long long first, long long area_cells, int iterations,
                       RegionTotals& totals);

// The next cell in order: its region line is read; a cell with levels (one
// per iteration, from a simulated cell) adds `population` to its region.
// 0, or 1 with the message line in `message` when the file has no line for
// the cell, or it changed since it was read, or the population cannot be
// summed exactly.
int add_cell_to_regions(RegionTotals& totals, double population, const std::vector<unsigned char>& levels,
                        std::string& message);

// Moves the pending sums into `population`, exactly.
void settle_region_totals(RegionTotals& totals);

// Writes one line per region that holds a cell, in region order (the totals
// settled): the region
// number, then for each iteration the population of cells of at least 1, 30
// and 90 days and the number of cells of at least 1 day, tab-separated. The
// populations are the exact totals rounded once to the nearest double and
// written shortest, or, `exact`, in exact_text's form for summing later.
void write_region_totals(std::FILE* out, const RegionTotals& totals, bool exact);

void close_region_totals(RegionTotals& totals);

// Reads a file write_region_totals wrote in the exact form; false when it is
// not one (every line needs the same number of iterations).
bool read_exact_region_totals(std::FILE* in, RegionTotals& totals);

// Adds `part` into `sum`, exactly; an empty `sum` takes `part`'s regions.
// False when their regions or iteration counts differ.
bool add_region_totals(RegionTotals& sum, const RegionTotals& part);
