// The one place that writes: a cell's diagnostics to stderr, then its lines
// to the output files, strictly in cell order.
#pragma once

#include "common/cell_result.h"
#include "common/run_setup.h"

// Prints the cell's diagnostic text and, unless the cell stops the run,
// appends its lines. Returns the cell's status (0, or 1 for a stop).
int emit_cell(OutputFiles& outputs, const CellResult& result);

// The boundary after a cell has been emitted, `cells_written` cells so far:
// returns 0 to go on, or the exit status the run stops with. Checks that end
// a run between two cells belong here.
int cell_boundary(OutputFiles& outputs, long cells_written);
