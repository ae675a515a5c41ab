// brinmoor: length of the epidemic season per grid cell of an area.
#include "common/run/run_setup.h"
#include "season/season_run.h"

int main(int argc, char** argv) {
  // Options, paths and parameter table, the area files and the outputs; then
  // one line per cell in each of the three files until either area file ends.
  return run_program(argc, argv, ProgramKind::season, run_season_cells);
}
