// Shared set-up: nothing is read, opened or created before every check passed,
// and the output files are opened only after both area files.
#include "common/run_setup.h"

#include <cstdio>

#include "common/random.h"

namespace {

// Carries a run from its command line to open files and back. start_run turns options into paths,
// loads the parameter table, derives the coefficients and opens the files, while finish_run closes
// them and frees the line buffers. Both work on one RunSetup whose fields feed later steps, so the
// order of the calls matters.
std::FILE* open_for_reading(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) std::fprintf(stderr, "error opening file %s for reading\n", path.c_str());
  return file;
}

}  // namespace

int start_run(int argc, char** argv, ProgramKind program, RunSetup& run) {
  if (read_run_options(argc, argv, program, run.options) != 0) return 1;
  run.paths = build_run_paths(run.options, program);
  if (check_path_lengths(run.paths) != 0) return 1;

  run.table = load_param_table(run.paths.table.c_str());
  // iteration_count reads run.table, so this line has to follow the load.
  std::fprintf(stderr, "number of iterations: %d\n", iteration_count(run));

  run.coefficients = occurrence_coefficients(run.options.species, run.options.continent);
  install_gsl_error_handler();

  run.area.covariate_path = run.paths.covariates;
  run.area.temperature_path = run.paths.temperatures;
  run.area.covariates = open_for_reading(run.paths.covariates);
  if (run.area.covariates == nullptr) return 1;
  run.area.temperatures = open_for_reading(run.paths.temperatures);
  if (run.area.temperatures == nullptr) return 1;
  return open_outputs(run.paths.outputs, run.outputs);
}

int finish_run(RunSetup& run) {
  if (run.area.covariates != nullptr) std::fclose(run.area.covariates);
  if (run.area.temperatures != nullptr) std::fclose(run.area.temperatures);
  // With both handles null, a second call skips the fclose, which is undefined on a stream already
  // closed.
  run.area.covariates = run.area.temperatures = nullptr;
  free_line(run.area.covariate_line);
  free_line(run.area.temperature_line);

  return close_outputs(run.outputs);
}

int iteration_count(const RunSetup& run) { return static_cast<int>(run.table.rows.size()); }

// A negative i would wrap to a huge index in the cast, and operator[] does not check it.
const ParamRow& iteration_row(const RunSetup& run, int i) { return run.table.rows[static_cast<std::size_t>(i)]; }

void write_monthly_line(std::FILE* file, const std::array<double, 12>& values) {
  // The twelfth value is written apart so that the line ends without a trailing tab.
  for (std::size_t m = 0; m < 11; ++m) std::fprintf(file, "%.2lf\t", values[m]);
  std::fprintf(file, "%.2lf\n", values[11]);
}
