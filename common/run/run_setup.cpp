// Shared set-up: nothing is read, opened or created before every check passed,
// and the output files are opened only after both area files.
#include "common/run/run_setup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "common/model/random.h"
#include "common/run/cell_range.h"
#include "common/run/input_files.h"
#include "common/run/interrupt.h"
#include "common/run/stderr_tail.h"
#include "common/run/thread_count.h"
#include "common/text/fixed_format.h"

namespace {

// The area's cells as the run will read them, for the regions file's check:
// the shorter file's lines, or -1 when a file cannot be counted (a FIFO) or a
// chunk index stands for the area (the chunk tool checks against its count).
long long area_cells(const RunSettings& s) {
  if (!s.range.index.empty()) return -1;
  const long long a = count_lines(s.paths.covariates);
  const long long b = count_lines(s.paths.temperatures);
  return a < 0 || b < 0 ? -1 : std::min(a, b);
}

int open_regions(RunSetup& run) {
  const RunSettings& s = run.settings;
  if (s.paths.regions < 0) return 0;
  run.outputs.with_regions = true;
  return open_region_totals(s.extras.regions, s.range.first, area_cells(s), iteration_count(s), run.outputs.regions);
}

// The totals go out only at the end of a run that wrote every cell.
void write_regions(RunSetup& run) {
  const RunSettings& s = run.settings;
  if (s.paths.regions < 0) return;
  settle_region_totals(run.outputs.regions);
  write_region_totals(run.outputs.files[static_cast<std::size_t>(s.paths.regions)].file, run.outputs.regions,
                      s.extras.regions_exact);
}

// The run record's checksums of the table and the area files, read on a
// thread of their own beside the cells (the table alone is several MB); a
// chunk run after the first takes the area files' from its index instead.
struct InputStamps {
  std::thread reader;
  std::array<InputStamp, 3> stamps;
};

std::array<std::string, 3> stamped_paths(const RunSetup& run) {
  const RunPaths& p = run.settings.paths;
  // The index is read for a range that does not start at the first cell.
  const bool indexed = !run.settings.range.index.empty() && run.settings.range.first > 0;
  return {p.table, indexed ? "" : p.covariates, indexed ? "" : p.temperatures};
}

void stamp_all(const std::array<std::string, 3>& paths, std::array<InputStamp, 3>& stamps) {
  for (std::size_t k = 0; k < paths.size(); ++k) {
    if (paths[k].empty()) continue;
    try {
      stamps[k] = stamp_file(paths[k]);
    } catch (const std::bad_alloc&) {
      stamps[k] = InputStamp{paths[k]};  // unread: no checksum
    }
  }
}

std::vector<int> output_descriptors(const std::vector<OutputFile>& files) {
  std::vector<int> fds;
  for (const OutputFile& out : files) fds.push_back(fileno(out.file));
  return fds;
}

void start_stamping(const RunSetup& run, InputStamps& s) {
  const std::array<std::string, 3> paths = stamped_paths(run);
  try {
    s.reader = std::thread([paths, &stamps = s.stamps] {
      block_interrupts_in_thread();
      stamp_all(paths, stamps);
    });
  } catch (const std::system_error&) {
    // No thread: the end of the run reads them.
  }
}

int write_run_record(const RunSetup& run, InputStamps& inputs, int status, const std::string& message,
                     const std::string& started, double seconds) {
  if (inputs.reader.joinable()) {
    inputs.reader.join();
  } else if (run.options_known) {
    stamp_all(stamped_paths(run), inputs.stamps);
  }
  std::array<InputStamp, 3> stamps = run.stamps;
  const RunPaths& p = run.settings.paths;
  const std::string* paths[3] = {&p.table, &p.covariates, &p.temperatures};
  for (int k = 0; k < 3; ++k) {
    if (stamps[k].size < 0) stamps[k] = inputs.stamps[k].path.empty() ? InputStamp{*paths[k]} : inputs.stamps[k];
  }
  RunOutcome outcome{run.outputs.tally, status, message, started, seconds, run_thread_count()};
  const RecordFields fields = run_record_fields(run.settings, run.options_known, stamps, outcome);
  return replace_file_whole(run.settings.extras.record, render_record(fields));
}

}  // namespace

int start_run(int argc, char** argv, ProgramKind program, RunSetup& run) {
  RunSettings& s = run.settings;
  s.evaluation = evaluation_mode_from_environment();
  if (settings_from_words(argc, argv, program, s) != 0) return 1;
  run.options_known = true;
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
  if (open_regions(run) != 0) return 1;
  std::vector<std::string> inputs = run_inputs(s.paths);
  if (s.paths.regions >= 0) inputs.push_back(s.extras.regions);
  const int opened = open_outputs(s.paths.outputs, inputs, run.outputs.files);
  if (opened != 0) return opened;
  run.outputs.progress = start_progress(stderr, s.paths.covariates, s.paths.temperatures, s.range.first, s.range.count);
  return 0;
}

int finish_run(RunSetup& run) {
  close_area_files(run.reader);
  close_region_totals(run.outputs.regions);

  progress_clear(run.outputs.progress);
  return close_outputs(run.outputs.files);
}

int run_program(int argc, char** argv, ProgramKind program, int (*cells)(RunSetup&)) {
  RunSetup run;
  int status = 1;
  // The run record's clock and the last stderr line, only when asked for.
  const bool recorded = !run_extras_from_environment().record.empty();
  StderrTail tail;
  const std::string started = recorded ? utc_now_iso8601() : "";
  const auto start = std::chrono::steady_clock::now();
  if (recorded) install_stderr_tail(tail);
  InputStamps inputs;
  WriteOut write_out;
  try {
    status = start_run(argc, argv, program, run);
    if (status == 0 && recorded) {
      start_stamping(run, inputs);
      start_write_out(write_out, output_descriptors(run.outputs.files));
      run.outputs.write_out = &write_out;
    }
    if (status == 0) status = cells(run);
    if (status == 0) write_regions(run);
  } catch (const std::bad_alloc&) {
    // Whatever ran out, the lines already written stay: finish_run flushes them.
    progress_clear(run.outputs.progress);  // the message on a line of its own
    std::fputs("error: out of memory\n", stderr);
    status = 1;
  }
  stop_write_out(write_out);
  run.outputs.write_out = nullptr;
  // Closing reports any output that could not be written completely.
  if (finish_run(run) != 0) status = 1;
  if (recorded) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    try {
      if (write_run_record(run, inputs, status, tail.last, started, seconds) != 0) status = 1;
    } catch (const std::bad_alloc&) {
      std::fputs("error: out of memory\n", stderr);
      status = 1;
    }
  }
  if (inputs.reader.joinable()) inputs.reader.join();
  remove_stderr_tail(tail);
  return status;
}

void append_value_line(std::string& line, const char* format, double value) {
  // "%lf" of the largest double takes 316 characters.
  char text[400];
  const int length = std::snprintf(text, sizeof text, format, value);
  if (length > 0) line.append(text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
}

void append_fixed(std::string& line, double value, int decimals, char end) {
  char text[34];
  const std::size_t length = format_fixed(value, decimals, text);
  if (length == 0) {
    const char format[] = {'%', '.', static_cast<char>('0' + decimals), 'l', 'f', end, '\0'};
    append_value_line(line, format, value);
    return;
  }
  text[length] = end;
  line.append(text, length + 1);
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

IterationPlan plan_run_iterations(const RunSettings& s) {
  std::vector<IterationInputs> inputs;
  for (int i = 0; i < iteration_count(s); ++i) inputs.push_back(iteration_inputs(iteration_row(s, i)));
  return plan_iterations(std::move(inputs));
}
