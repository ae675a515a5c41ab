// The cell loop. Threads are plain std::thread: the pipeline is one reader
// turn, a pool of simulations and one ordered writer, which a mutex and two
// condition variables express without a new dependency.
//
// Shape with several threads: every worker takes the reader's turn (one at a
// time, in cell order: the reader's carried state advances there), reads the
// next cell into a free slot of a ring, gives the turn back and simulates that
// cell. The caller's thread is the writer: it takes the slots' results strictly
// in cell order, resolves what depends on earlier results (calverin's peak
// months), prints and writes them, and frees the slot. The ring bounds the
// cells in flight, so memory does not grow with the area. A stop at cell k
// ends the writer there; cells read or simulated beyond k are dropped unseen.
#include "common/cell_pipeline.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "common/cell_range.h"
#include "common/cell_writer.h"
#include "common/interrupt.h"
#include "common/thread_count.h"

namespace {

// A cell's simulation, with running out of memory as a stop of that cell.
void simulate_guarded(const CellSimulation& simulate, const CellContext& context, const CellTask& task,
                      CellResult& result) {
  try {
    simulate(context, task, result);
    result.suitable = task.kind == CellClass::suitable;
  } catch (const std::bad_alloc&) {
    result = CellResult{};
    result.diagnostics.text = "error: out of memory\n";
    result.status = 1;
  }
}

// What the writer does with the result of the range's cell `k` (from 0), in
// cell order: 0 to go on, or the status the run stops with.
int write_in_order(RunSetup& run, const CellProgram& program, CarriedState& carried, CellResult& result, long k) {
  if (result.status == 0 && program.resolve) program.resolve(result, carried);
  const int status = emit_cell(run.outputs, result);
  if (status != 0) return status;
  return cell_boundary(run.outputs, k + 1);
}

// Whether the range holds a cell `k` (from 0).
bool in_range(const CellRange& range, long k) { return range.count < 0 || k < range.count; }

// A read that failed reaches the writer as a cell that stops the run.
void failed_read_result(const CellTask& task, CellResult& result) {
  result = CellResult{};
  result.diagnostics = task.diagnostics;
  result.status = 1;
}

int run_sequentially(RunSetup& run, const CellProgram& program, const CellContext& context, CarriedState& carried) {
  const CellRange& range = run.settings.range;
  CellSimulation simulate = program.new_simulation();
  CellTask task;
  CellResult result;
  for (long k = 0; in_range(range, k); ++k) {
    task.index = range.first + k;
    const ReadStatus read = read_next_cell(run.reader, context, carried, task);
    if (read == ReadStatus::end) return input_ended(run.outputs);
    if (read == ReadStatus::failed) {
      failed_read_result(task, result);
    } else {
      result = CellResult{};
      simulate_guarded(simulate, context, task, result);
    }
    const int status = write_in_order(run, program, carried, result, k);
    if (status != 0) return status;
  }
  return 0;
}

struct Slot {
  CellTask task;
  CellResult result;
  bool done = false;  // the result is complete and not yet written
};

struct Pipeline {
  Pipeline(RunSetup& r, const CellProgram& pr, const CellContext& c, CarriedState& ca, int in_flight)
      : run(r), program(pr), context(c), carried(ca), slots(static_cast<std::size_t>(in_flight)) {}
  RunSetup& run;
  const CellProgram& program;
  const CellContext& context;
  CarriedState& carried;  // record and muV: the reader's turn; peaks: the writer
  std::vector<Slot> slots;

  std::mutex mutex;
  std::condition_variable reader_turn;  // a worker may read: a slot is free, the turn is free
  std::condition_variable result_done;  // the writer's next cell may be complete
  // Indices count the range's cells from 0.
  long next_read = 0;                   // the index the next read gets
  long next_write = 0;                  // the index the writer waits for
  long end_index = -1;                  // cells in the range, once the input or the range has ended
  bool reading = false;                 // a worker holds the reader's turn
  bool stopped = false;                 // the writer has stopped: workers leave
  bool range_ended = false;             // the end came from the range, not from the input
};

// Waits for the reader's turn and a free slot; false when the work is over.
bool take_reader_turn(Pipeline& p, long& index) {
  std::unique_lock<std::mutex> lock(p.mutex);
  p.reader_turn.wait(lock, [&] {
    return p.stopped || p.end_index >= 0 ||
           (!p.reading && p.next_read - p.next_write < static_cast<long>(p.slots.size()));
  });
  if (p.stopped || p.end_index >= 0) return false;
  if (!in_range(p.run.settings.range, p.next_read)) {
    p.end_index = p.next_read;
    p.range_ended = true;
    lock.unlock();
    p.reader_turn.notify_all();
    p.result_done.notify_one();
    return false;
  }
  p.reading = true;
  index = p.next_read;
  return true;
}

void worker(Pipeline& p) {
  block_interrupts_in_thread();
  const CellSimulation simulate = p.program.new_simulation();
  long index = 0;
  while (take_reader_turn(p, index)) {
    Slot& slot = p.slots[static_cast<std::size_t>(index) % p.slots.size()];
    slot.task.index = p.run.settings.range.first + index;
    // Only the holder of the turn touches the area files and the reader's carried state.
    const ReadStatus read = read_next_cell(p.run.reader, p.context, p.carried, slot.task);
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      p.reading = false;
      if (read == ReadStatus::cell) {
        p.next_read = index + 1;
      } else {
        // The input ends here; a failed read is the last cell, and stops the run.
        p.end_index = read == ReadStatus::failed ? index + 1 : index;
        if (read == ReadStatus::failed) {
          failed_read_result(slot.task, slot.result);
          slot.done = true;
        }
      }
    }
    p.reader_turn.notify_all();
    if (read != ReadStatus::cell) {
      p.result_done.notify_one();
      return;
    }
    slot.result = CellResult{};
    simulate_guarded(simulate, p.context, slot.task, slot.result);
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      slot.done = true;
    }
    p.result_done.notify_one();
  }
}

// The writer, on the caller's thread: every cell in order until the end or a stop.
int write_cells(Pipeline& p) {
  for (long index = 0;; ++index) {
    Slot& slot = p.slots[static_cast<std::size_t>(index) % p.slots.size()];
    {
      std::unique_lock<std::mutex> lock(p.mutex);
      p.result_done.wait(lock, [&] { return slot.done || (p.end_index >= 0 && index >= p.end_index); });
      if (!slot.done && p.range_ended) return 0;
      if (!slot.done) break;
    }
    const int status = write_in_order(p.run, p.program, p.carried, slot.result, index);
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      slot.done = false;
      p.next_write = index + 1;
      if (status != 0) p.stopped = true;
    }
    p.reader_turn.notify_all();
    if (status != 0) return status;
  }
  return input_ended(p.run.outputs);
}

int run_in_parallel(RunSetup& run, const CellProgram& program, const CellContext& context, CarriedState& carried,
                    int threads) {
  // Enough cells in flight to keep every worker busy while the writer waits
  // for a slow cell, and few enough that memory stays small.
  Pipeline p(run, program, context, carried, 4 * threads);
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(threads));
  try {
    for (int t = 0; t < threads; ++t) workers.emplace_back(worker, std::ref(p));
  } catch (const std::system_error&) {
    // The system gave fewer threads than asked: go on with those that started.
  }
  if (workers.empty()) return run_sequentially(run, program, context, carried);
  const int status = write_cells(p);
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.stopped = true;
  }
  p.reader_turn.notify_all();
  for (std::thread& w : workers) w.join();
  return status;
}

}  // namespace

int run_cells(RunSetup& run, const CellProgram& program) { return run_cells(run, program, run_thread_count()); }

int run_cells(RunSetup& run, const CellProgram& program, int threads) {
  const RunSettings& s = run.settings;
  CellContext context;
  context.settings = &s;
  // Before any thread starts: GSL prints while its generator is set up.
  context.draws = prepare_run_draws(s.options.disease, s.options.species, iteration_count(s));
  CarriedState carried;
  // A chunk of the area starts in the state the whole run has at its first cell.
  const int entered = enter_range(run, context, program, carried);
  if (entered != 0) return entered;
  if (threads <= 1) return run_sequentially(run, program, context, carried);
  return run_in_parallel(run, program, context, carried, threads);
}
