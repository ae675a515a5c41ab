// The cell loop. Threads are plain POSIX threads: the pipeline is a reader's
// turn, a writer's turn and a queue of cells to simulate, which one mutex and
// a few condition variables express without a new dependency; pthread_create
// rather than std::thread for the small stacks the workers need.
//
// Shape with several threads: every worker takes whatever is to be done, in
// this order: the writer's turn when the next cell to write is complete
// (strictly in cell order: it resolves what depends on earlier results, such
// as calverin's peak months, prints and writes, and frees the slots), then a
// suitable cell waiting for its simulation, then the reader's turn (one worker
// at a time, in cell order: the reader's carried state advances there), which
// reads cells into the free slots of a ring. Cells that are not simulated are
// finished by the reader at once: handing each on would cost more than the
// cell. The caller's thread only waits for the end. Turns are taken without a
// wake-up of another thread, so a cell costs a few uncontended locks. The ring
// bounds the cells in flight, so memory does not grow with the area. A stop
// at cell k ends the writing there; cells read or simulated beyond k are
// dropped unseen.
#include "common/cell_pipeline.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "common/range_entry.h"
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
    result.out_of_memory = true;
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

// One thread: every cell's turn is now.
void flush_now(void* writer, long /*cell*/, std::string& text) {
  emit_diagnostics_ahead(*static_cast<OutputFiles*>(writer), text);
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
      result.diagnostics.spill = {flush_now, &run.outputs, k};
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
  bool suitable = false;  // counted in suitable_unwritten
};

struct Pipeline {
  Pipeline(RunSetup& r, const CellProgram& pr, const CellContext& c, CarriedState& ca, int threads)
      : run(r), program(pr), context(c), carried(ca), slots(ring_slots(threads)), suitable_limit(4L * threads) {}
  // A suitable cell can hold up its successors' writing for a long while, so
  // the ring holds many cells, enough for 4 suitable cells per thread even
  // where they are sparse (the other cells cost a few hundred bytes each).
  static std::size_t ring_slots(int threads) {
    return static_cast<std::size_t>(std::clamp(256L * threads, 64L, 16384L));
  }
  RunSetup& run;
  const CellProgram& program;
  const CellContext& context;
  CarriedState& carried;  // record and muV: the reader's turn; peaks: the writer's turn
  std::vector<Slot> slots;
  const long suitable_limit;  // suitable cells read and not yet written, at most

  std::mutex mutex;
  std::condition_variable work;      // a cell waits for a simulation, slots were freed, or the run is over
  std::condition_variable turn;      // next_write moved on, or the run is over
  std::condition_variable finished;  // the caller's wait: every cell written, or a stop
  // Indices count the range's cells from 0. Cells in [next_write, next_read)
  // are read; `waiting` holds those of them that wait for a simulation, in
  // cell order; cells below next_write are written.
  long next_read = 0;
  long next_write = 0;
  long suitable_unwritten = 0;
  std::deque<long> waiting;
  long end_index = -1;       // cells in the range, once the input or the range has ended
  bool reading = false;      // a worker holds the reader's turn
  bool writing = false;      // a worker holds the writer's turn
  bool stopped = false;      // a cell stopped the run, or the caller ended it: workers leave
  bool range_ended = false;  // the end came from the range, not from the input
  int status = 0;            // of the stop
  bool out_of_memory = false;  // writing ran out of memory

  Slot& slot(long index) { return slots[static_cast<std::size_t>(index) % slots.size()]; }
  // The reader may read one more cell: a slot is free, and the suitable cells
  // in flight (whose buffers and diagnostics are the memory that counts) are few.
  bool slot_free() const {
    return next_read - next_write < static_cast<long>(slots.size()) && suitable_unwritten < suitable_limit;
  }
  bool all_written() const { return end_index >= 0 && next_write >= end_index; }
  bool over() const { return stopped || all_written(); }
};

// A read on a worker, with running out of memory as a failed read of that
// cell: the run stops there, as it does when the one-thread reader throws.
ReadStatus read_guarded(Pipeline& p, Slot& slot) {
  try {
    const ReadStatus read = read_next_cell(p.run.reader, p.context, p.carried, slot.task);
    if (read == ReadStatus::failed) failed_read_result(slot.task, slot.result);
    return read;
  } catch (const std::bad_alloc&) {
    slot.result = CellResult{};
    slot.result.out_of_memory = true;
    slot.result.status = 1;
    return ReadStatus::failed;
  }
}

// A worker's cell holding much text waits for its turn, when every earlier
// cell is written, and prints the text itself; after a stop the text is
// dropped with the cell. No deadlock: cells are taken in cell order, so every
// earlier cell is done or on a worker that is not waiting here.
void flush_in_turn(void* writer, long cell, std::string& text) {
  Pipeline& p = *static_cast<Pipeline*>(writer);
  std::unique_lock<std::mutex> lock(p.mutex);
  p.turn.wait(lock, [&] { return p.stopped || p.next_write == cell; });
  if (p.stopped) {
    text.clear();
    return;
  }
  lock.unlock();
  // Nobody writes before this cell is done: stderr is ours.
  emit_diagnostics_ahead(p.run.outputs, text);
}

void simulate_slot(Pipeline& p, const CellSimulation& simulate, long index) {
  Slot& slot = p.slot(index);
  slot.result = CellResult{};
  slot.result.diagnostics.spill = {flush_in_turn, &p, index};
  simulate_guarded(simulate, p.context, slot.task, slot.result);
}

// Holding the reader's turn: reads cells into free slots until the ring is
// full or the input or the range ends. A cell that is not simulated costs
// less than handing it on, so the reader finishes it at once; a suitable one
// waits for a worker. Called and returns with the lock held.
void read_ahead(Pipeline& p, const CellSimulation& simulate, std::unique_lock<std::mutex>& lock) {
  p.reading = true;
  while (!p.stopped && p.end_index < 0 && p.slot_free()) {
    const long index = p.next_read;
    if (!in_range(p.run.settings.range, index)) {
      p.end_index = index;
      p.range_ended = true;
      break;
    }
    Slot& slot = p.slot(index);
    lock.unlock();
    slot.task.index = p.run.settings.range.first + index;
    // Only the holder of the turn touches the area files and the reader's carried state.
    const ReadStatus read = read_guarded(p, slot);
    const bool handed_on = read == ReadStatus::cell && slot.task.kind == CellClass::suitable;
    if (read == ReadStatus::cell && !handed_on) simulate_slot(p, simulate, index);
    lock.lock();
    if (read == ReadStatus::end) {
      p.end_index = index;
      break;
    }
    p.next_read = index + 1;
    if (handed_on) {
      ++p.suitable_unwritten;
      slot.suitable = true;
      p.waiting.push_back(index);
      p.work.notify_one();
      continue;
    }
    slot.done = true;
    // A failed read is the last cell, and stops the run.
    if (read == ReadStatus::failed) p.end_index = p.next_read;
  }
  p.reading = false;
  if (p.end_index >= 0) {
    p.work.notify_all();
    if (p.over()) p.finished.notify_all();
  }
}

// Holding the writer's turn: writes every consecutive complete cell, in cell
// order, resolving what depends on earlier cells. Called and returns with the
// lock held.
void write_ready(Pipeline& p, std::unique_lock<std::mutex>& lock) {
  p.writing = true;
  while (!p.stopped && p.slot(p.next_write).done && !p.all_written()) {
    const long first = p.next_write;
    long last = first;
    while (last < p.next_read && p.slot(last).done) ++last;
    lock.unlock();
    int status = 0;
    long written = first;
    bool out_of_memory = false;
    try {
      for (; written < last && status == 0; ++written) {
        status = write_in_order(p.run, p.program, p.carried, p.slot(written).result, written);
      }
    } catch (const std::bad_alloc&) {
      status = 1;
      out_of_memory = true;
    }
    lock.lock();
    if (out_of_memory) p.out_of_memory = true;
    const bool was_full = !p.slot_free();
    for (long k = first; k < written; ++k) {
      Slot& slot = p.slot(k);
      slot.done = false;
      if (slot.suitable) --p.suitable_unwritten;
      slot.suitable = false;
    }
    p.next_write = written;
    p.turn.notify_all();
    if (status != 0) {
      p.stopped = true;
      p.status = status;
    }
    // A full ring stopped the reader: let a sleeping worker read on.
    if (was_full && !p.reading) p.work.notify_one();
  }
  p.writing = false;
  if (p.over()) {
    p.work.notify_all();
    p.turn.notify_all();
    p.finished.notify_all();
  }
}

// Every worker writes, simulates and reads, in that order of preference:
// writing frees slots, simulating keeps the cores busy, reading feeds both.
// `simulate` was made on the caller's thread, where running out of memory
// for it is no abort.
void work_on_cells(Pipeline& p, const CellSimulation& simulate) {
  block_interrupts_in_thread();
  std::unique_lock<std::mutex> lock(p.mutex);
  for (;;) {
    if (p.over()) return;
    if (!p.writing && p.slot(p.next_write).done) {
      write_ready(p, lock);
      continue;
    }
    if (!p.waiting.empty()) {
      const long index = p.waiting.front();
      p.waiting.pop_front();
      lock.unlock();
      simulate_slot(p, simulate, index);
      lock.lock();
      p.slot(index).done = true;
      continue;
    }
    if (!p.reading && p.end_index < 0 && p.slot_free()) {
      read_ahead(p, simulate, lock);
      continue;
    }
    p.work.wait(lock);
  }
}

// A worker's stack: its deepest frames are a few day arrays (365 doubles)
// and printf's; the 8 MiB default of each of many threads would count
// against a limit of the address space for nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t worker_stack_bytes = std::size_t{16} << 20;  // the sanitizers' frames are far larger
#else
constexpr std::size_t worker_stack_bytes = std::size_t{1} << 20;
#endif

struct WorkerStart {
  Pipeline* pipeline;
  const CellSimulation* simulate;
};

void* worker_main(void* arg) {
  const WorkerStart& start = *static_cast<const WorkerStart*>(arg);
  work_on_cells(*start.pipeline, *start.simulate);
  return nullptr;
}

// Starts one worker per simulation, as many as the system gives.
std::vector<pthread_t> start_workers(std::vector<WorkerStart>& starts) {
  std::vector<pthread_t> workers;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return workers;
  pthread_attr_setstacksize(&attr, worker_stack_bytes);
  workers.reserve(starts.size());
  for (WorkerStart& start : starts) {
    pthread_t id;
    if (pthread_create(&id, &attr, worker_main, &start) != 0) break;
    workers.push_back(id);
  }
  pthread_attr_destroy(&attr);
  return workers;
}

int run_in_parallel(RunSetup& run, const CellProgram& program, const CellContext& context, CarriedState& carried,
                    int threads) {
  // The ring on the heap: when it does not fit, the run goes on one thread.
  std::unique_ptr<Pipeline> pipeline;
  try {
    pipeline = std::make_unique<Pipeline>(run, program, context, carried, threads);
  } catch (const std::bad_alloc&) {
    return run_sequentially(run, program, context, carried);
  }
  Pipeline& p = *pipeline;
  // Threads share malloc's main arena: each further arena reserves 64 MiB of
  // address space, which under a memory limit leaves too little to allocate.
  // The workers allocate little (a cell's few lines), so sharing costs nothing.
  mallopt(M_ARENA_MAX, 1);
  // Every worker's simulation (its scratch buffers) is made here, so that a
  // lack of memory for one means fewer workers, never an abort on a thread.
  std::vector<CellSimulation> simulations;
  std::vector<WorkerStart> starts;
  std::vector<pthread_t> workers;
  try {
    simulations.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) simulations.push_back(program.new_simulation());
  } catch (const std::bad_alloc&) {
  }
  try {
    starts.reserve(simulations.size());
    for (const CellSimulation& simulate : simulations) starts.push_back({&p, &simulate});
    // The system may give fewer threads than asked: go on with those that started.
    workers = start_workers(starts);
  } catch (const std::bad_alloc&) {
  }
  if (workers.empty()) {
    simulations.clear();
    return run_sequentially(run, program, context, carried);
  }
  std::unique_lock<std::mutex> lock(p.mutex);
  p.finished.wait(lock, [&] { return p.over(); });
  p.stopped = true;  // every worker leaves
  p.work.notify_all();
  p.turn.notify_all();
  const int status = p.status;
  const bool range_ended = p.range_ended;
  const bool out_of_memory = p.out_of_memory;
  lock.unlock();
  for (pthread_t w : workers) pthread_join(w, nullptr);
  if (out_of_memory) throw std::bad_alloc();
  if (status != 0) return status;
  return range_ended ? 0 : input_ended(run.outputs);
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
