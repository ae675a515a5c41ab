// calverin: monthly vector density and R0 per grid cell of an area.
#include <cstdio>
#include <new>

#include "common/run_setup.h"
#include "density/density_run.h"

int main(int argc, char** argv) {
  RunSetup run;
  int status = 1;
  try {
    // Options, paths, parameter table, then the area files and the outputs.
    status = start_run(argc, argv, ProgramKind::density, run);
    // One line per cell in each of the four files, until either area file ends.
    if (status == 0) status = run_density_cells(run);
  } catch (const std::bad_alloc&) {
    // Whatever ran out, the lines already written stay: finish_run flushes them.
    progress_clear(run.outputs.progress);  // the message on a line of its own
    std::fputs("error: out of memory\n", stderr);
    status = 1;
  }
  // Closing reports any output that could not be written completely.
  if (finish_run(run) != 0) status = 1;
  return status;
}
