// Shared set-up: nothing is read, opened or created before every check passed,
// and the output files are opened only after both area files.
#include "common/run/run_setup.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "common/model/random.h"
#include "common/run/cell_range.h"
#include "common/run/input_files.h"
#include "common/run/interrupt.h"
#include "common/text/fixed_format.h"

int start_run(int argc, char** argv, ProgramKind program, RunSetup& run) {
  RunSettings& s = run.settings;
  s.evaluation = evaluation_mode_from_environment();
  if (settings_from_words(argc, argv, program, s) != 0) return 1;
  if (check_path_lengths(s.paths) != 0) return 1;
  if (cell_range_from_environment(s.range) != 0) return 1;

  // What the set-up prints once per run comes from the first chunk alone.
  const auto load_table = [&] {
    s.table = load_param_table(s.paths.table.c_str());
    if (!is_without_end(s.table)) std::fprintf(stderr, "number of iterations: %d\n", iteration_count(s));
  };
  if (s.range.first == 0) load_table();
  else without_stderr(load_table);
  // A table without end (/dev/zero) is what a reading that held it would
  // run out of memory on, and is reported as such, chunk or not.
  if (is_without_end(s.table)) {
    std::fputs("error: out of memory\n", stderr);
    return 1;
  }

  s.coefficients = occurrence_coefficients(s.options.species, s.options.continent);
  install_gsl_error_handler();

  // From here on a signal stops the run: while the area files (a FIFO waits
  // for its writer) and the outputs are opened, before any output is emptied;
  // later at a cell boundary.
  install_interrupt_handlers();
  std::string failed;
  if (open_area_files(run.reader, s.paths.covariates, s.paths.temperatures, failed) != 0) {
    if (interrupt_received()) return check_interrupt();
    std::fprintf(stderr, "error opening file %s for reading\n", failed.c_str());
    return 1;
  }
  const int opened = open_outputs(s.paths.outputs, {s.paths.table, s.paths.covariates, s.paths.temperatures},
                                  run.outputs.files);
  if (opened != 0) return opened;
  run.outputs.progress = start_progress(stderr, s.paths.covariates, s.paths.temperatures);
  progress_range(run.outputs.progress, s.range.first, s.range.count);
  return 0;
}

int finish_run(RunSetup& run) {
  close_area_files(run.reader);
  progress_clear(run.outputs.progress);
  return close_outputs(run.outputs.files);
}

int run_program(int argc, char** argv, ProgramKind program, int (*cells)(RunSetup&)) {
  RunSetup run;
  int status = 1;
  try {
    status = start_run(argc, argv, program, run);
    if (status == 0) status = cells(run);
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

void append_value_line(std::string& line, const char* format, double value) {
  // "%lf" of the largest double takes 316 characters.
  char text[400];
  const int length = std::snprintf(text, sizeof text, format, value);
  if (length > 0) line.append(text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
}

void append_monthly_line(std::string& line, const std::array<double, 12>& values) {
  for (std::size_t m = 0; m < 12; ++m) {
    const char end = m < 11 ? '\t' : '\n';
    // format_fixed writes what "%.2lf" does, and leaves huge and non-finite values to it.
    char text[33];
    const std::size_t length = format_fixed(values[m], 2, text);
    if (length == 0) {
      append_value_line(line, end == '\t' ? "%.2lf\t" : "%.2lf\n", values[m]);
      continue;
    }
    text[length] = end;
    line.append(text, length + 1);
  }
}
