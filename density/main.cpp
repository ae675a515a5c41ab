// calverin: monthly vector density and R0 per grid cell of an area.
#include "common/run/run_setup.h"
#include "density/density_run.h"

int main(int argc, char** argv) {
  // Options, paths and parameter table, the area files and the outputs; then
  // one line per cell in each of the four files until either area file ends.
  return run_program(argc, argv, ProgramKind::density, run_density_cells);
}
