// The cell loop. Threads are plain POSIX threads: the pipeline is one reader
// turn, a pool of simulations and one ordered writer, which a mutex and a few
// condition variables express without a new dependency; pthread_create rather
// than std::thread for the small stacks the workers need.
//
// Shape with several threads: a worker simulates the next cell that is read
// and waits; when there is none, it takes the reader's turn (one worker at a
// time, in cell order: the reader's carried state advances there) and reads
// cells into the free slots of a ring, each taken at once by idle workers. The caller's thread is the writer: it takes the slots' results strictly
// in cell order, resolves what depends on earlier results (calverin's peak
// months), prints and writes them, and frees the slot. The ring bounds the
// cells in flight, so memory does not grow with the area. A stop at cell k
// ends the writer there; cells read or simulated beyond k are dropped unseen.
#include "common/cell_pipeline.h"

#include <malloc.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <new>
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
  std::condition_variable work;         // a cell was read, a slot was freed, or the work is over
  std::condition_variable result_done;  // the writer's next cell may be complete
  std::condition_variable turn;         // next_write moved on, or the writer stopped
  // Indices count the range's cells from 0. Cells in [next_simulate, next_read)
  // are read and wait for a simulation; cells below next_write are written.
  long next_read = 0;
  long next_simulate = 0;
  long next_write = 0;
  long end_index = -1;       // cells in the range, once the input or the range has ended
  bool reading = false;      // a worker holds the reader's turn
  bool stopped = false;      // the writer has stopped: workers leave
  bool range_ended = false;  // the end came from the range, not from the input

  Slot& slot(long index) { return slots[static_cast<std::size_t>(index) % slots.size()]; }
  bool slot_free() const { return next_read - next_write < static_cast<long>(slots.size()); }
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

// Holding the reader's turn: reads cells into free slots, publishing each for
// the other workers as soon as it is read, until the ring is full or the
// input or the range ends. Called and returns with the lock held.
void read_ahead(Pipeline& p, std::unique_lock<std::mutex>& lock) {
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
    lock.lock();
    if (read == ReadStatus::cell) {
      p.next_read = index + 1;
      p.work.notify_one();
      continue;
    }
    // The input ends here; a failed read is the last cell, and stops the run.
    if (read == ReadStatus::failed) {
      slot.done = true;
      p.next_read = p.next_simulate = index + 1;
    }
    p.end_index = p.next_read;
  }
  p.reading = false;
  if (p.end_index >= 0) {
    p.work.notify_all();
    p.result_done.notify_one();
  }
}

// A worker's cell holding much text waits for its turn, when the writer has
// emitted every earlier cell and waits for this one, and prints the text
// itself; after a stop the text is dropped with the cell. No deadlock: the
// cell the writer waits for is always on a worker that is not waiting here.
void flush_in_turn(void* writer, long cell, std::string& text) {
  Pipeline& p = *static_cast<Pipeline*>(writer);
  std::unique_lock<std::mutex> lock(p.mutex);
  p.turn.wait(lock, [&] { return p.stopped || p.next_write == cell; });
  if (p.stopped) {
    text.clear();
    return;
  }
  lock.unlock();
  // The writer stays waiting for this cell until it is done: stderr is ours.
  emit_diagnostics_ahead(p.run.outputs, text);
}

// `simulate` was made on the caller's thread, where running out of memory
// for it is no abort.
void work_on_cells(Pipeline& p, const CellSimulation& simulate) {
  block_interrupts_in_thread();
  std::unique_lock<std::mutex> lock(p.mutex);
  for (;;) {
    if (p.stopped) return;
    if (p.next_simulate < p.next_read) {
      const long index = p.next_simulate++;
      Slot& slot = p.slot(index);
      lock.unlock();
      slot.result = CellResult{};
      slot.result.diagnostics.spill = {flush_in_turn, &p, index};
      simulate_guarded(simulate, p.context, slot.task, slot.result);
      lock.lock();
      slot.done = true;
      if (index == p.next_write) p.result_done.notify_one();
      continue;
    }
    if (p.end_index >= 0) return;
    if (!p.reading && p.slot_free()) {
      read_ahead(p, lock);
      continue;
    }
    p.work.wait(lock);
  }
}

// The writer, on the caller's thread: every cell in order until the end or a
// stop; each wake-up writes every consecutive cell that is complete.
int write_cells(Pipeline& p) {
  std::unique_lock<std::mutex> lock(p.mutex);
  for (;;) {
    const long index = p.next_write;
    Slot& slot = p.slot(index);
    p.result_done.wait(lock, [&] { return slot.done || (p.end_index >= 0 && index >= p.end_index); });
    if (!slot.done) break;
    lock.unlock();
    const int status = write_in_order(p.run, p.program, p.carried, slot.result, index);
    lock.lock();
    slot.done = false;
    p.next_write = index + 1;
    p.turn.notify_all();
    if (status != 0) {
      p.stopped = true;
      return status;
    }
    // A full ring waits for this slot: let the reader go on.
    if (!p.reading) p.work.notify_one();
  }
  const bool range_ended = p.range_ended;
  lock.unlock();
  return range_ended ? 0 : input_ended(p.run.outputs);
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
  // Enough cells in flight to keep every worker busy while the writer waits
  // for a slow cell, and few enough that memory stays small.
  Pipeline p(run, program, context, carried, 4 * threads);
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
  int status = 1;
  bool out_of_memory = false;
  try {
    status = write_cells(p);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;  // reported by the caller once the workers have left
  }
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.stopped = true;
  }
  p.work.notify_all();
  p.turn.notify_all();
  for (pthread_t w : workers) pthread_join(w, nullptr);
  if (out_of_memory) throw std::bad_alloc();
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
