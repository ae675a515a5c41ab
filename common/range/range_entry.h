// How a run that writes a range of cells enters it: in the state the whole
// run has at the range's first cell.
#pragma once

#include "common/run/carried_state.h"
#include "common/run/cell_pipeline.h"

// Brings the reader to the range's first cell in the state the whole run has
// there. With a chunk index, both files seek to the cell's lines and the
// carried state is the index's; without one, the cells before it are read
// and classified (carried fields, kept muV), not simulated. For calverin, the
// last suitable cells before it are simulated once more, unwritten, newest
// first, until each peak series meets a cell that sets its own index.
// Returns 0, 1 after the message of a cell that could not be read or of an
// index that does not fit the area, or 128 + the signal after a SIGINT or
// SIGTERM (one that ends a wait for the index or the area files too).
int enter_range(RunSetup& run, const CellContext& context, const CellProgram& program, CarriedState& carried);

// A run's cells: the range entered, then the cell loop on run_thread_count()
// threads (or the given number).
int run_range(RunSetup& run, const CellProgram& program);
int run_range(RunSetup& run, const CellProgram& program, int threads);
