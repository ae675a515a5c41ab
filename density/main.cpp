// calverin: monthly vector density and R0 per grid cell of an area.
#include "common/run_setup.h"
#include "density/density_run.h"

int main(int argc, char** argv) {
  RunSetup run;
  // Options, paths, parameter table, then the area files and the outputs.
  int status = start_run(argc, argv, ProgramKind::density, run);
  // One line per cell in each of the four files, until either area file ends.
  if (status == 0) status = run_density_cells(run);
  // Closing reports any output that could not be written completely.
  if (finish_run(run) != 0) status = 1;
  return status;
}
