// The cells before a range cost a read each; only calverin's peak months need
// a simulation, of the last suitable cell or so before the range.
#include "common/cell_range.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "common/carried_state.h"
#include "common/cell_pipeline.h"
#include "common/cell_reader.h"
#include "common/cell_writer.h"
#include "common/interrupt.h"
#include "common/run_setup.h"

namespace {

// `out` is written only after a clean parse, so an unset variable leaves the caller's default in
// place and still counts as success.
int read_whole_number(const char* name, long& out) {
  const char* text = std::getenv(name);
  if (text == nullptr) return 0;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // The digit test on the first character rejects the blanks and signs strtol would accept: "12"
  // passes, while " 12", "+12" and "12x" fail. errno catches a value too large for long.
  if (*text < '0' || *text > '9' || *end != '\0' || errno != 0) {
    std::fprintf(stderr, "error: %s must be a whole number of 0 or more: %s\n", name, text);
    return 1;
  }
  out = value;
  return 0;
}

// The suitable cells of a stretch of the area, newest last, at most `capacity`.
struct SuitableCells {
  static constexpr std::size_t capacity = 16;
  std::deque<CellTask> cells;
  bool older = false;  // suitable cells before the oldest one kept
};

// Reads cells 0 to limit - 1, advancing `carried`. `failed` receives the
// message of a cell that cannot be read. Reading a long stretch takes a
// while: a signal ends it early, as `interrupted`.
ReadStatus read_cells_before(AreaFiles& files, const CellContext& context, long limit, CarriedState& carried,
                             SuitableCells& suitable, Diagnostics& failed, bool& interrupted) {
  CellTask task;
  for (long index = 0; index < limit; ++index) {
    if (index % 4096 == 0 && interrupt_received()) {
      interrupted = true;
      return ReadStatus::end;
    }
    task.index = index;
    const ReadStatus read = read_next_cell(files, context, carried, task);
    if (read == ReadStatus::failed) failed = task.diagnostics;
    if (read != ReadStatus::cell) return read;
    if (task.kind != CellClass::suitable) continue;
    if (suitable.cells.size() == SuitableCells::capacity) {
      suitable.cells.pop_front();
      suitable.older = true;
    }
    suitable.cells.push_back(task);
  }
  return ReadStatus::cell;
}

// Which peak series have met a cell that sets its own index.
struct PeakSearch {
  PeakMonths peaks;  // -999 while no cell before the range set it
  bool density = false;
  bool R0 = false;
  bool done() const { return density && R0; }
};

// Simulates the cells newest first until both series are settled. A cell that
// stops the run settles everything: the whole run ends before the range.
void search_peaks(const CellContext& context, const CellProgram& program, const SuitableCells& suitable,
                  PeakSearch& search) {
  const CellSimulation simulate = program.new_simulation();
  CellResult result;
  for (auto task = suitable.cells.rbegin(); task != suitable.cells.rend() && !search.done(); ++task) {
    result = CellResult{};
    result.diagnostics.spill.flush = drop_diagnostics;  // these cells are not written
    simulate(context, *task, result);
    if (result.status != 0) {
      search.density = search.R0 = true;
      return;
    }
    if (!search.density && result.peaks.density.own) {
      search.peaks.density = result.peaks.density.month;
      search.density = true;
    }
    if (!search.R0 && result.peaks.R0.own) {
      search.peaks.R0 = result.peaks.R0.month;
      search.R0 = true;
    }
  }
}

// The suitable cells before `limit`, read again from the area's start with
// a reader of their own. Returns 1 when the files cannot be read again.
int reread_suitable_before(const RunSetup& run, const CellContext& context, long limit, SuitableCells& suitable) {
  AreaFiles files;
  files.covariate_path = run.reader.covariate_path;
  files.temperature_path = run.reader.temperature_path;
  files.covariates = std::fopen(files.covariate_path.c_str(), "r");
  files.temperatures = std::fopen(files.temperature_path.c_str(), "r");
  CarriedState carried;
  Diagnostics ignored;
  bool interrupted = false;
  const bool read = files.covariates != nullptr && files.temperatures != nullptr &&
                    read_cells_before(files, context, limit, carried, suitable, ignored, interrupted) ==
                        ReadStatus::cell;
  if (files.covariates != nullptr) std::fclose(files.covariates);
  if (files.temperatures != nullptr) std::fclose(files.temperatures);
  free_line(files.covariate_line);
  free_line(files.temperature_line);
  return read ? 0 : 1;
}

}  // namespace

int cell_range_from_environment(CellRange& range) {
  if (read_whole_number("ARBO_FIRST_CELL", range.first) != 0) return 1;
  return read_whole_number("ARBO_CELL_COUNT", range.count);
}

void without_stderr(const std::function<void()>& body) {
  // Text buffered before the switch must reach the real stream, and the second flush sends the
  // body's text to the null device before descriptor 2 is restored.
  std::fflush(stderr);
  const int saved = dup(2);
  const int null = open("/dev/null", O_WRONLY);
  if (saved >= 0 && null >= 0) dup2(null, 2);
  body();
  std::fflush(stderr);
  if (saved >= 0 && null >= 0) dup2(saved, 2);
  if (null >= 0) close(null);
  if (saved >= 0) close(saved);
}

int enter_range(RunSetup& run, const CellContext& context, const CellProgram& program, CarriedState& carried) {
  const long first = run.settings.range.first;
  if (first == 0) return 0;
  SuitableCells suitable;
  CellResult failed;
  bool interrupted = false;
  const ReadStatus read =
      read_cells_before(run.reader, context, first, carried, suitable, failed.diagnostics, interrupted);
  if (interrupted) return check_interrupt();
  if (read == ReadStatus::failed) {
    // The whole run stops at that cell, before the range.
    failed.status = 1;
    return emit_cell(run.outputs, failed);
  }
  if (read == ReadStatus::end || run.settings.program != ProgramKind::density) return 0;
  PeakSearch search;
  search_peaks(context, program, suitable, search);
  // More than `capacity` suitable cells in a row without their own peak:
  // the ones before them are read again from the start.
  while (!search.done() && suitable.older) {
    const long limit = suitable.cells.front().index;
    suitable = SuitableCells{};
    if (reread_suitable_before(run, context, limit, suitable) != 0) break;
    search_peaks(context, program, suitable, search);
  }
  carried.peaks = search.peaks;
  return 0;
}
