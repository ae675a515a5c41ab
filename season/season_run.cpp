// Season program driver: the shared cell loop with the season cell.
#include "season/season_run.h"

#include <memory>

#include "common/range/range_entry.h"
#include "season/season_cell.h"

int run_season_cells(RunSetup& run) {
  CellProgram program;
  program.new_simulation = [] {
    auto scratch = std::make_shared<SeasonScratch>();
    return CellSimulation([scratch](const CellContext& context, const CellTask& task, CellResult& result) {
      simulate_season_cell(context, task, *scratch, result);
    });
  };
  return run_range(run, program);
}
