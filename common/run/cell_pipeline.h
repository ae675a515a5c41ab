// The cell loop both programs share: read in order, simulate each cell as a
// unit of work, resolve what depends on earlier cells and write in order.
#pragma once

#include <cstddef>
#include <functional>

#include "common/run/carried_state.h"
#include "common/run/cell_reader.h"
#include "common/run/cell_result.h"
#include "common/run/run_setup.h"

// Simulates one cell into a result; owns its scratch buffers.
using CellSimulation = std::function<void(const CellContext&, const CellTask&, CellResult&)>;

struct CellProgram {
  // A fresh simulation with its own buffers (one per thread).
  std::function<CellSimulation()> new_simulation;
  // Called in cell order just before a result is emitted, for what depends on
  // earlier cells' results; may be empty.
  std::function<void(CellResult&, CarriedState&)> resolve;
};

// What every cell of a run shares: its settings and the iterations' draws,
// made before any thread starts (GSL prints while its generator is set up).
CellContext cell_context(const RunSettings& settings);

// Cells the ring of a run on `threads` threads holds (read and not yet
// written), when the memory for it is there; less memory gives a shorter one.
std::size_t ring_length(int threads);

// Runs the cells from the reader's position to the end of input or of the
// range on run_thread_count() threads; `carried` is the state at the first of
// them. Returns 0 at the end, or the status of the stop: the lines of every
// cell before it are written, and stderr holds what the sequential run prints.
int run_cells(RunSetup& run, const CellProgram& program, const CellContext& context, CarriedState& carried);

// The same with a given number of threads; 1 runs sequentially, with no
// thread besides the caller's.
int run_cells(RunSetup& run, const CellProgram& program, const CellContext& context, CarriedState& carried,
              int threads);
