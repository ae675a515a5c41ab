// The sequential loop; the draws are made before the first cell, so a cell's
// simulation depends only on its task and the shared context.
#include "common/cell_pipeline.h"

#include "common/cell_range.h"
#include "common/cell_writer.h"

int run_cells(RunSetup& run, const CellProgram& program) {
  const RunSettings& s = run.settings;
  CellContext context;
  context.settings = &s;
  context.draws = prepare_run_draws(s.options.disease, s.options.species, iteration_count(s));

  CarriedState carried;
  const int entered = enter_range(run, context, program, carried);
  if (entered != 0) return entered;
  CellSimulation simulate = program.new_simulation();
  CellTask task;
  CellResult result;
  const CellRange& range = s.range;
  for (long index = range.first; range.count < 0 || index - range.first < range.count; ++index) {
    task.index = index;
    const ReadStatus read = read_next_cell(run.reader, context, carried, task);
    if (read == ReadStatus::end) return input_ended(run.outputs);
    result = CellResult{};
    if (read == ReadStatus::failed) {
      result.diagnostics = task.diagnostics;
      result.status = 1;
    } else {
      simulate(context, task, result);
      result.suitable = task.kind == CellClass::suitable;
      if (result.status == 0 && program.resolve) program.resolve(result, carried);
    }
    const int status = emit_cell(run.outputs, result);
    if (status != 0) return status;
    const int boundary = cell_boundary(run.outputs, index + 1 - range.first);
    if (boundary != 0) return boundary;
  }
  return 0;
}
