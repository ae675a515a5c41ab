// The cell loop of the season program: four cell classes, 365 evaluations a
// day per iteration of a suitable cell, three output lines per cell.
#pragma once

#include "common/run/run_setup.h"

// Returns the exit status of the loop: 0 at the end of input, 1 on a stop.
int run_season_cells(RunSetup& run);
