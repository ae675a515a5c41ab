// The cells before a range cost a read each, or with a chunk index a seek
// and at most a chunk's lines; only calverin's peak months need a
// simulation, of the last suitable cell or so before the range.
#include "common/range/range_entry.h"

#include <cstdio>
#include <deque>
#include <string>

#include "common/range/cell_index.h"
#include "common/run/cell_reader.h"
#include "common/run/cell_writer.h"
#include "common/run/input_files.h"
#include "common/run/interrupt.h"
#include "common/run/progress.h"
#include "common/run/run_setup.h"
#include "common/run/thread_count.h"

namespace {

// The suitable cells of a stretch of the area, newest last, at most `capacity`.
struct SuitableCells {
  static constexpr std::size_t capacity = 16;
  std::deque<CellTask> cells;
  bool older = false;  // suitable cells before the oldest one kept
};

// Reads cells from..limit - 1, advancing `carried`. `failed` receives the
// message of a cell that cannot be read. Reading a long stretch takes a
// while: a signal ends it early, as `interrupted`.
ReadStatus read_cells_before(AreaFiles& files, const CellContext& context, long from, long limit,
                             CarriedState& carried, SuitableCells& suitable, Diagnostics& failed, bool& interrupted) {
  CellTask task;
  for (long index = from; index < limit; ++index) {
    if (index % 4096 == 0 && interrupt_received()) {
      interrupted = true;
      return ReadStatus::end;
    }
    task.index = index;
    const ReadStatus read = read_next_cell(files, context, carried, task);
    if (read == ReadStatus::end && interrupt_received()) interrupted = true;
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
  std::string failed;
  if (open_area_files(files, run.reader.covariate_path, run.reader.temperature_path, failed) != 0) return 1;
  CarriedState carried;
  Diagnostics ignored;
  bool interrupted = false;
  const bool read =
      read_cells_before(files, context, 0, limit, carried, suitable, ignored, interrupted) == ReadStatus::cell;
  close_area_files(files);
  return read ? 0 : 1;
}

// A signal that ended the wait for the index to be readable is an interruption.
int index_refused(const std::string& path, const char* why) {
  if (interrupt_received()) return check_interrupt();
  std::fprintf(stderr, "error: cannot use the cell index %s: %s\n", path.c_str(), why);
  return 1;
}

// Seeks both files to the index's boundary at or before the range's first
// cell and takes the carried state there; `from` is that boundary.
int seek_by_index(RunSetup& run, CarriedState& carried, SuitableCells& suitable, long& from) {
  const RunSettings& s = run.settings;
  const std::string& path = s.range.index;
  IndexHeader header;
  if (read_index_header(path, header) != 0) return index_refused(path, "it cannot be read");
  if (header.program != static_cast<int>(s.program) || header.species != static_cast<int>(s.options.species) ||
      header.iterations != iteration_count(s)) {
    return index_refused(path, "it was made for another program, species or parameter table");
  }
  FileIdentity covariates, temperatures;
  if (file_identity(fileno(run.reader.covariates), covariates) != 0 ||
      file_identity(fileno(run.reader.temperatures), temperatures) != 0 ||
      !same_file(header.covariates, covariates) || !same_file(header.temperatures, temperatures)) {
    return index_refused(path, "the area files changed since it was made");
  }
  // The run record's area checksums: the index has them, each chunk need not read the area.
  run.stamps[1] = {s.paths.covariates, static_cast<long long>(header.covariates.size), header.covariates.hash};
  run.stamps[2] = {s.paths.temperatures, static_cast<long long>(header.temperatures.size), header.temperatures.hash};
  long long chunk = 0;
  if (chunk_of_cell(path, header, s.range.first, chunk) != 0) return index_refused(path, "it cannot be read");
  IndexEntry entry;
  std::string why;
  const int read = read_checked_entry(path, header, chunk, fileno(run.reader.covariates),
                                      fileno(run.reader.temperatures), entry, why);
  if (read == 1) return index_refused(path, "it cannot be read");
  if (read != 0) return index_refused(path, ("it is damaged: " + why).c_str());
  if (fseeko(run.reader.covariates, entry.covariate_offset, SEEK_SET) != 0 ||
      fseeko(run.reader.temperatures, entry.temperature_offset, SEEK_SET) != 0) {
    return index_refused(path, "the area files cannot be positioned");
  }
  carried.record = entry.record;
  carried.muV = entry.muV;
  for (const LookBackCell& cell : entry.look_back) {
    CellTask task;
    task.index = cell.index;
    task.record = cell.record;
    task.kind = CellClass::suitable;
    task.muV = cell.muV;
    task.muV_after = muV_after_cell(s, cell.record, cell.muV);
    suitable.cells.push_back(task);
  }
  suitable.older = entry.older;
  from = static_cast<long>(entry.first);
  // The index knows the area's cells: the last chunk's total is what is left.
  progress_range(run.outputs.progress, 0, std::max<long long>(header.cells - s.range.first, 0));
  return 0;
}

}  // namespace

int enter_range(RunSetup& run, const CellContext& context, const CellProgram& program, CarriedState& carried) {
  const long first = run.settings.range.first;
  if (first == 0) return 0;
  SuitableCells suitable;
  long from = 0;
  if (!run.settings.range.index.empty()) {
    const int sought = seek_by_index(run, carried, suitable, from);
    if (sought != 0) return sought;
  }
  CellResult failed;
  bool interrupted = false;
  const ReadStatus read =
      read_cells_before(run.reader, context, from, first, carried, suitable, failed.diagnostics, interrupted);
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

int run_range(RunSetup& run, const CellProgram& program) { return run_range(run, program, run_thread_count()); }

int run_range(RunSetup& run, const CellProgram& program, int threads) {
  const CellContext context = cell_context(run.settings);
  CarriedState carried;
  // A chunk of the area starts in the state the whole run has at its first cell.
  const int entered = enter_range(run, context, program, carried);
  if (entered != 0) return entered;
  return run_cells(run, program, context, carried, threads);
}
