// The cell loop of the density program: three cell classes, twelve
// evaluations per iteration of a suitable cell, four output lines per cell.
#pragma once

#include "common/run/run_setup.h"

// Returns the exit status of the loop: 0 at the end of input, 1 on a stop.
int run_density_cells(RunSetup& run);
