// Density program driver: the shared cell loop with the density cell.
#include "density/density_run.h"

#include <memory>

#include "common/range/range_entry.h"
#include "density/density_cell.h"

int run_density_cells(RunSetup& run) {
  CellProgram program;
  program.new_simulation = [] {
    auto scratch = std::make_shared<DensityScratch>();
    return CellSimulation([scratch](const CellContext& context, const CellTask& task, CellResult& result) {
      simulate_density_cell(context, task, *scratch, result);
    });
  };
  program.resolve = resolve_density_cell;
  return run_range(run, program);
}
