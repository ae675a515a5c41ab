// The cell loop both programs share: read in order, simulate each cell as a
// unit of work, resolve what depends on earlier cells and write in order.
#pragma once

#include <functional>

#include "common/carried_state.h"
#include "common/cell_reader.h"
#include "common/cell_result.h"
#include "common/run_setup.h"

// Simulates one cell into a result; owns its scratch buffers.
using CellSimulation = std::function<void(const CellContext&, const CellTask&, CellResult&)>;

struct CellProgram {
  // A fresh simulation with its own buffers (one per thread).
  std::function<CellSimulation()> new_simulation;
  // Called in cell order just before a result is emitted, for what depends on
  // earlier cells' results; may be empty.
  std::function<void(CellResult&, CarriedState&)> resolve;
};

// Runs every cell of the area on run_thread_count() threads. Returns 0 at the
// end of input, or the status of the stop: the lines of every cell before it
// are written, and stderr holds what the sequential run prints.
int run_cells(RunSetup& run, const CellProgram& program);

// The same with a given number of threads; 1 runs sequentially, with no
// thread besides the caller's.
int run_cells(RunSetup& run, const CellProgram& program, int threads);
