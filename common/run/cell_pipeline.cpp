// The cell loop. Threads are plain POSIX threads: the pipeline is a reader's
// turn, a writer's turn and a queue of cells to simulate, which one mutex and
// a few condition variables express without a new dependency; pthread_create
// rather than std::thread for the small stacks the workers need.
//
// Shape with several threads: every worker takes whatever is to be done, in
// this order: the writer's turn when the next cell to write is complete
// (strictly in cell order: it resolves what depends on earlier results, such
// as calverin's peak months, prints and writes, and frees the slots); the
// reader's turn while few cells wait (one worker at a time, in cell order: the
// reader's carried state advances there), which reads a batch of cells into
// the free slots of a ring; a batch of suitable cells waiting for their
// simulation; the reader's turn otherwise. Cells that are not simulated are
// finished by the reader at once: handing each on would cost more than the
// cell. The caller's thread only waits for the end (and joins workers that
// retire for lack of memory). Turns are taken without a wake-up of another
// thread, and batches take the lock once per several cells.
//
// What a thread descheduled by the system costs: a worker preempted in the
// middle of the next cell to write holds up the writing, not the others, until
// the ring behind it is full; a preempted reader holds up the others once the
// cells waiting run out. Both were the collapse of the pipeline on a loaded
// machine with a window of four suitable cells per thread and reading only
// when nothing was left to simulate (measured: 70% of the workers' time spent
// waiting at 15 threads with 7 busy processes beside). Hence the long ring,
// bounded by a fixed count and the bytes its complete cells hold, so memory
// does not grow with the area, and reading ahead while few cells wait.
//
// A stop at cell k ends the writing there; cells read or simulated beyond k
// are dropped unseen.
#include "common/run/cell_pipeline.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "common/run/cell_writer.h"
#include "common/run/interrupt.h"
#include "common/run/thread_count.h"

namespace {

// A cell's simulation, with running out of memory as a stop of that cell.
void simulate_guarded(const CellSimulation& simulate, const CellContext& context, const CellTask& task,
                      CellResult& result) {
  try {
    simulate(context, task, result);
    result.suitable = task.kind == CellClass::suitable;
    result.kind = task.kind;
    result.population = task.record.population;
  } catch (const std::bad_alloc&) {
    result = CellResult{};
    result.out_of_memory = true;
    result.status = 1;
  }
}

// What the writer does with the result of the next cell, in cell order: 0 to
// go on, or the status the run stops with.
int write_in_order(RunSetup& run, const CellProgram& program, CarriedState& carried, CellResult& result) {
  if (result.status == 0 && program.resolve) program.resolve(result, carried);
  const int status = emit_cell(run.outputs, result);
  if (status != 0) return status;
  return cell_boundary(run.outputs);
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

// `simulate` is the one simulation of the run, made by the caller.
int run_sequentially(RunSetup& run, const CellProgram& program, const CellContext& context, CarriedState& carried,
                     const CellSimulation& simulate) {
  const CellRange& range = run.settings.range;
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
    const int status = write_in_order(run, program, carried, result);
    if (status != 0) return status;
  }
  return 0;
}

struct Slot {
  CellTask task;
  CellResult result;
  bool done = false;  // the result is complete and not yet written
  std::size_t held = 0;  // its bytes counted in Pipeline::held
};

std::size_t bytes_held(const CellResult& result) {
  std::size_t bytes = result.diagnostics.text.size();
  for (const std::string& line : result.lines) bytes += line.size();
  return bytes + result.season_levels.size();
}

// Cells waiting for a simulation, in cell order: a ring as long as the slots,
// so that queueing a cell never allocates on a worker.
struct WaitQueue {
  std::vector<long> cells;
  std::size_t head = 0;
  std::size_t count = 0;
  bool empty() const { return count == 0; }
  long front() const { return cells[head]; }
  void push_back(long cell) { cells[(head + count++) % cells.size()] = cell; }
  long& at(std::size_t k) { return cells[(head + k) % cells.size()]; }
  // A cell given back by a worker that leaves goes to its place in cell
  // order: earlier cells given back by another may be there already.
  void insert(long cell) {
    std::size_t k = count;
    for (; k > 0 && at(k - 1) > cell; --k) at(k) = at(k - 1);
    at(k) = cell;
    ++count;
  }
  long pop_front() {
    const long cell = cells[head];
    head = (head + 1) % cells.size();
    --count;
    return cell;
  }
};

// Cells a worker takes at once, and cells the reader reads per turn: enough
// that the lock is taken once per several cells of calverin's short ones.
constexpr int max_batch = 16;
constexpr long read_batch = 64;
// The text and lines that complete cells may hold while they wait to be
// written: past it the reader waits, so that memory stays bounded when many
// cells print much (each below its own spill size) whatever the ring's length.
constexpr std::size_t held_limit = std::size_t{64} << 20;

struct Pipeline {
  Pipeline(RunSetup& r, const CellProgram& pr, const CellContext& c, CarriedState& ca, int threads, std::size_t ring)
      : run(r), program(pr), context(c), carried(ca), slots(ring), threads(threads), active(0) {
    waiting.cells.resize(ring);
  }
  RunSetup& run;
  const CellProgram& program;
  const CellContext& context;
  CarriedState& carried;  // record and muV: the reader's turn; peaks: the writer's turn
  std::vector<Slot> slots;
  const int threads;
  int active;  // workers that have not retired
  std::size_t held = 0;  // bytes the complete, unwritten cells hold
  int flushing = 0;      // workers waiting for their cell's turn to print

  std::mutex mutex;
  std::condition_variable work;      // a cell waits for a simulation, slots were freed, or the run is over
  std::condition_variable turn;      // next_write moved on, or the run is over
  std::condition_variable finished;  // the caller's wait: every cell written, a stop, or a worker retired
  // Indices count the range's cells from 0. Cells in [next_write, next_read)
  // are read; `waiting` holds those of them that wait for a simulation, in
  // cell order; cells below next_write are written.
  long next_read = 0;
  long next_write = 0;
  WaitQueue waiting;
  long end_index = -1;       // cells in the range, once the input or the range has ended
  bool reading = false;      // a worker holds the reader's turn
  bool writing = false;      // a worker holds the writer's turn
  bool stopped = false;      // a cell stopped the run, or the caller ended it: workers leave
  bool range_ended = false;  // the end came from the range, not from the input
  int status = 0;            // of the stop
  bool out_of_memory = false;  // writing ran out of memory
  int retired_unjoined = 0;  // workers that left for lack of memory, not yet joined

  Slot& slot(long index) { return slots[static_cast<std::size_t>(index) % slots.size()]; }
  bool slot_free() const { return next_read - next_write < static_cast<long>(slots.size()) && held < held_limit; }
  bool all_written() const { return end_index >= 0 && next_write >= end_index; }
  bool over() const { return stopped || all_written(); }
  // Reading ahead comes before simulating while few cells wait: a reader that
  // is descheduled then still leaves every other worker cells to simulate.
  bool reading_wanted() const {
    return !reading && end_index < 0 && slot_free() && waiting.count < static_cast<std::size_t>(2 * active);
  }
};

// What one cell's read came to, for the reader's batch.
enum class Read { simulated, handed_on, ended, range_ended, failed };

// One worker: the batch of cells it simulates, in cell order, and the cells
// it reads while it holds the reader's turn.
struct Worker {
  Pipeline* pipeline = nullptr;
  CellSimulation* simulate = nullptr;
  long batch[max_batch] = {};
  int size = 0;
  int marked = 0;       // batch[0, marked) are marked done
  Read reads[read_batch] = {};
  long read_first = 0;  // the reader's batch: cells read_first + [0, read_count)
  long read_count = 0;
  long published = 0;   // reads[0, published) are known to the others
  long spilled = -1;     // the last cell whose text went out early
  bool retired = false;  // left for lack of memory
  bool joined = false;
  pthread_t id{};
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

void write_ready(Pipeline& p, std::unique_lock<std::mutex>& lock);

void set_done(Pipeline& p, long index) {
  Slot& slot = p.slot(index);
  slot.done = true;
  slot.held = bytes_held(slot.result);
  p.held += slot.held;
}

// Marks the batch's simulated cells before `upto` done; with the lock held.
void mark_done(Worker& w, int upto) {
  Pipeline& p = *w.pipeline;
  const bool any = w.marked < upto;
  for (; w.marked < upto; ++w.marked) set_done(p, w.batch[w.marked]);
  if (any) p.work.notify_one();
}

// Makes the reader's cells before read_first + upto known: the finished ones
// done, the suitable ones waiting. With the lock held.
void publish_reads(Worker& w, long upto) {
  Pipeline& p = *w.pipeline;
  int handed_on = 0;
  for (; w.published < upto; ++w.published) {
    const long index = w.read_first + w.published;
    switch (w.reads[w.published]) {
      case Read::handed_on:
        p.waiting.push_back(index);
        ++handed_on;
        p.next_read = index + 1;
        break;
      case Read::simulated:
        set_done(p, index);
        p.next_read = index + 1;
        break;
      case Read::failed:
        // A failed read is the last cell, and stops the run.
        set_done(p, index);
        p.next_read = index + 1;
        p.end_index = p.next_read;
        break;
      case Read::range_ended:
        p.range_ended = true;
        p.end_index = index;
        break;
      case Read::ended:
        p.end_index = index;
        break;
    }
  }
  for (int k = 0; k < std::min(handed_on, p.threads); ++k) p.work.notify_one();
  if (p.slot(p.next_write).done) p.work.notify_one();
}

// Whether a cell before `cell` waits for a simulation that no worker beyond
// `others` of those not waiting to print would make. With the lock held.
bool earlier_cell_unattended(const Pipeline& p, long cell, int others) {
  return !p.waiting.empty() && p.waiting.front() < cell && p.active - p.flushing <= others;
}

// A worker's cell holding much text waits for its turn, when every earlier
// cell is written, and prints the text itself; after a stop the text is
// dropped with the cell. No deadlock: cells are taken in cell order, and the
// batch's earlier cells are marked done first, so every earlier cell is done
// or on a worker that is not waiting here; a waiting worker writes them
// itself when nobody else does.
void flush_in_turn(void* writer, long cell, std::string& text) {
  Worker& w = *static_cast<Worker*>(writer);
  Pipeline& p = *w.pipeline;
  std::unique_lock<std::mutex> lock(p.mutex);
  // The cell is in the batch, or the reader's own, which it finishes.
  int position = 0;
  while (position < w.size && w.batch[position] != cell) ++position;
  if (position < w.size) mark_done(w, position);
  else publish_reads(w, cell - w.read_first);
  // An earlier cell that waits for a simulation needs a worker that is not
  // waiting here (after a worker retired, there may be none): the text then
  // stays held and goes out with the cell.
  if (earlier_cell_unattended(p, cell, 1)) return;
  const long spilled_before = w.spilled;
  w.spilled = cell;
  ++p.flushing;
  while (!p.stopped && p.next_write != cell) {
    if (earlier_cell_unattended(p, cell, 0)) {
      // The worker that was to simulate it left, short of memory: this one
      // holds its text after all and goes on, nothing of it printed yet.
      --p.flushing;
      w.spilled = spilled_before;
      return;
    }
    if (!p.writing && p.slot(p.next_write).done) write_ready(p, lock);
    else p.turn.wait(lock);
  }
  --p.flushing;
  if (p.stopped) {
    text.clear();
    return;
  }
  lock.unlock();
  // Nobody writes before this cell is done: stderr is ours.
  emit_diagnostics_ahead(p.run.outputs, text);
}

void simulate_slot(Pipeline& p, Worker& w, long index) {
  Slot& slot = p.slot(index);
  slot.result = CellResult{};
  slot.result.diagnostics.spill = {flush_in_turn, &w, index};
  simulate_guarded(*w.simulate, p.context, slot.task, slot.result);
}

// A worker may leave while another remains: that one simulates the cells
// left behind, after giving up its wait to print (flush_in_turn) if it was
// waiting for one of them.
bool can_retire(const Pipeline& p) { return p.active > 1 && !p.stopped; }

// The worker leaves if it can; with the lock held.
bool try_retire(Pipeline& p, Worker& w) {
  if (!can_retire(p)) return false;
  --p.active;
  w.retired = true;
  ++p.retired_unjoined;
  p.work.notify_all();
  p.turn.notify_all();  // a worker waiting to print may now be the one to simulate
  p.finished.notify_all();
  return true;
}

// Holding the reader's turn: reads up to a batch of cells into free slots,
// without the lock. A cell that is not simulated costs less than handing it
// on, so the reader finishes it at once; a suitable one waits for a worker.
// Called and returns with the lock held; true when the worker, short of
// memory, is to leave.
bool read_ahead(Pipeline& p, Worker& w, std::unique_lock<std::mutex>& lock) {
  bool short_of_memory = false;
  p.reading = true;
  w.read_first = p.next_read;
  w.read_count = 0;
  w.published = 0;
  const long room = std::min<long>(static_cast<long>(p.slots.size()) - (w.read_first - p.next_write), read_batch);
  lock.unlock();
  // Only the holder of the turn touches the area files and the reader's carried state.
  for (; w.read_count < room; ++w.read_count) {
    const long index = w.read_first + w.read_count;
    Read& outcome = w.reads[w.read_count];
    if (!in_range(p.run.settings.range, index)) {
      outcome = Read::range_ended;
      ++w.read_count;
      break;
    }
    Slot& slot = p.slot(index);
    slot.task.index = p.run.settings.range.first + index;
    const ReadStatus read = read_guarded(p, slot);
    if (read != ReadStatus::cell) {
      outcome = read == ReadStatus::end ? Read::ended : Read::failed;
      ++w.read_count;
      break;
    }
    if (slot.task.kind == CellClass::suitable) {
      outcome = Read::handed_on;
      continue;
    }
    simulate_slot(p, w, index);
    outcome = Read::simulated;
    if (slot.result.out_of_memory && w.spilled != index) {
      // Short of memory: the cell waits for a worker as a suitable one does.
      outcome = Read::handed_on;
      short_of_memory = true;
      ++w.read_count;
      break;
    }
  }
  lock.lock();
  publish_reads(w, w.read_count);
  p.reading = false;
  if (p.end_index >= 0) {
    p.work.notify_all();
    if (p.over()) p.finished.notify_all();
  }
  return short_of_memory ? try_retire(p, w) : false;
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
        status = write_in_order(p.run, p.program, p.carried, p.slot(written).result);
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
      p.held -= slot.held;
      slot.held = 0;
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

// Takes a batch of waiting cells: a share of what waits, so that the last
// cells still spread over every worker.
void take_batch(Pipeline& p, Worker& w) {
  const std::size_t share = p.waiting.count / static_cast<std::size_t>(std::max(p.active, 1));
  const int size = static_cast<int>(std::clamp<std::size_t>(share, 1, max_batch));
  w.size = 0;
  w.marked = 0;
  while (w.size < size && !p.waiting.empty()) w.batch[w.size++] = p.waiting.pop_front();
}

// Simulates the batch; false when memory ran out for a cell while other
// workers remain: the batch's unsimulated cells are then waiting again, in
// order, and this worker leaves with its buffers, so that fewer threads go on
// with the same bytes. The last worker's lack of memory stops the run at the
// cell, as on one thread. Called and returns with the lock held.
bool simulate_batch(Pipeline& p, Worker& w, std::unique_lock<std::mutex>& lock) {
  for (int k = 0; k < w.size; ++k) {
    lock.unlock();
    simulate_slot(p, w, w.batch[k]);
    lock.lock();
    // A cell whose text is partly out cannot start again: it stops the run.
    if (p.slot(w.batch[k]).result.out_of_memory && w.spilled != w.batch[k] && can_retire(p)) {
      mark_done(w, k);
      for (int j = k; j < w.size; ++j) p.waiting.insert(w.batch[j]);
      w.size = 0;
      return !try_retire(p, w);
    }
  }
  mark_done(w, w.size);
  w.size = 0;
  return true;
}

// Every worker writes, reads ahead while few cells wait, simulates, and reads,
// in that order of preference: writing frees slots, reading ahead keeps cells
// waiting, simulating keeps the cores busy, reading feeds both. `simulate` was
// made on the caller's thread, where running out of memory for it is no abort.
void work_on_cells(Worker& w) {
  block_interrupts_in_thread();
  Pipeline& p = *w.pipeline;
  std::unique_lock<std::mutex> lock(p.mutex);
  for (;;) {
    if (p.over()) return;
    if (!p.writing && p.slot(p.next_write).done) {
      write_ready(p, lock);
      continue;
    }
    if (p.reading_wanted()) {
      if (read_ahead(p, w, lock)) break;
      continue;
    }
    if (!p.waiting.empty()) {
      take_batch(p, w);
      if (!simulate_batch(p, w, lock)) break;
      continue;
    }
    if (!p.reading && p.end_index < 0 && p.slot_free()) {
      if (read_ahead(p, w, lock)) break;
      continue;
    }
    p.work.wait(lock);
  }
  // Retired: its scratch buffers go back now, for the workers that remain.
  lock.unlock();
  *w.simulate = CellSimulation{};
}

// A worker's stack: its deepest frames are a few day arrays (365 doubles)
// and printf's; the 8 MiB default of each of many threads would count
// against a limit of the address space for nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t worker_stack_bytes = std::size_t{16} << 20;  // the sanitizers' frames are far larger
#else
constexpr std::size_t worker_stack_bytes = std::size_t{1} << 20;
#endif

void* worker_main(void* arg) {
  work_on_cells(*static_cast<Worker*>(arg));
  return nullptr;
}

// Starts one worker per simulation, as many as the system gives; returns
// how many started.
std::size_t start_workers(std::vector<Worker>& workers) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  pthread_attr_setstacksize(&attr, worker_stack_bytes);
  std::size_t started = 0;
  for (Worker& w : workers) {
    if (pthread_create(&w.id, &attr, worker_main, &w) != 0) break;
    ++started;
  }
  pthread_attr_destroy(&attr);
  return started;
}

// The ring holds many cells per thread: a worker descheduled for a while in
// the middle of the next cell to write then holds up no other until the cells
// behind it fill the ring (for calverin's 0.05 ms cells, 512 per thread is
// some 25 ms of work for each of the others), and a sparse area still keeps
// every thread busy. A slot costs under 1 KB; 16384 of them bound the memory
// whatever the area. Less memory than that gives a smaller ring.
std::unique_ptr<Pipeline> make_pipeline(RunSetup& run, const CellProgram& program, const CellContext& context,
                                        CarriedState& carried, int threads) {
  for (long ring = static_cast<long>(ring_length(threads)); ring >= 64; ring /= 2) {
    try {
      return std::make_unique<Pipeline>(run, program, context, carried, threads, static_cast<std::size_t>(ring));
    } catch (const std::bad_alloc&) {
    }
  }
  return nullptr;
}

// Whether the address space still holds what `workers` threads will take
// once started: their stacks, the text and lines of a full ring, and room for
// the buffers a run fills as it goes (stdio's, the reader's, the messages').
// Under a limit of the address space (ulimit -v) a run that passes this does
// not run short where one thread would not; the block is only reserved, never
// touched, and given back at once.
bool memory_left(std::size_t workers, std::size_t ring) {
  constexpr std::size_t per_slot = 1024;
  constexpr std::size_t margin = std::size_t{4} << 20;
  const std::size_t bytes = workers * (worker_stack_bytes + (std::size_t{64} << 10)) + ring * per_slot + margin;
  void* block = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) return false;
  munmap(block, bytes);
  return true;
}

void join_retired(Pipeline& p, std::vector<Worker>& workers, std::size_t started,
                  std::unique_lock<std::mutex>& lock) {
  p.retired_unjoined = 0;
  for (std::size_t k = 0; k < started; ++k) {
    Worker& w = workers[k];
    // `retired` is read under the lock; `joined` is the caller's own.
    if (!w.joined && w.retired) {
      w.joined = true;
      lock.unlock();
      // Its stack goes back to the system, for the workers that remain.
      pthread_join(w.id, nullptr);
      lock.lock();
    }
  }
}

// Near the memory floor the run falls back to one thread, and must then find
// the memory a one-thread run finds: its one simulation is made first, where
// the one-thread run makes it, and whatever the attempt at more threads took
// afterwards is given back before the cells start. (Made after the ring, the
// simulation met a heap holed by the freed ring, whose holes its megabyte
// did not fit, and 2, 3, 5 or 6 threads stopped at cell 0 where 1 finished.)
int run_in_parallel(RunSetup& run, const CellProgram& program, const CellContext& context, CarriedState& carried,
                    int threads) {
  CellSimulation first = program.new_simulation();
  // Where not even two workers beside the smallest ring (64 slots) would fit,
  // the run goes on alone before anything else is made: a ring made and freed
  // leaves the heap other than a one-thread run's (its holes, and malloc's
  // thresholds moved by the frees), and the one simulation's buffers made at
  // the first cells then did not fit where a one-thread run's do. The check
  // after the ring asks for more, so this one never keeps a run from workers.
  if (!memory_left(2, 64)) return run_sequentially(run, program, context, carried, first);
  // Threads share malloc's main arena: each further arena reserves 64 MiB of
  // address space, which under a memory limit leaves too little to allocate.
  // The workers allocate little (a cell's few lines), so sharing costs nothing.
  mallopt(M_ARENA_MAX, 1);
  // The ring on the heap: when it does not fit, the run goes on one thread.
  std::unique_ptr<Pipeline> pipeline = make_pipeline(run, program, context, carried, threads);
  if (!pipeline) return run_sequentially(run, program, context, carried, first);
  Pipeline& p = *pipeline;
  // Every worker's simulation (its scratch buffers) is made here, so that a
  // lack of memory for one means fewer workers, never an abort on a thread.
  std::vector<CellSimulation> simulations;
  std::vector<Worker> workers;
  try {
    simulations.reserve(static_cast<std::size_t>(threads));
    simulations.push_back(std::move(first));
    for (int t = 1; t < threads; ++t) simulations.push_back(program.new_simulation());
  } catch (const std::bad_alloc&) {
  }
  if (simulations.empty()) {
    // Not even the vector's room: the one simulation was not moved.
    pipeline.reset();
    return run_sequentially(run, program, context, carried, first);
  }
  // As many workers as leave the memory they will still need; two at least,
  // else one thread runs alone, without the ring.
  while (simulations.size() >= 2 && !memory_left(simulations.size(), p.slots.size())) simulations.pop_back();
  if (simulations.size() < 2) {
    simulations.resize(1);
    pipeline.reset();
    return run_sequentially(run, program, context, carried, simulations[0]);
  }
  try {
    workers.resize(simulations.size());
  } catch (const std::bad_alloc&) {
    workers.clear();
  }
  for (std::size_t k = 0; k < workers.size(); ++k) workers[k] = Worker{&p, &simulations[k]};
  std::size_t started = 0;
  {
    // Every worker counts as active before the first one looks.
    std::lock_guard<std::mutex> guard(p.mutex);
    p.active = static_cast<int>(workers.size());
    // The system may give fewer threads than asked: go on with those that started.
    started = start_workers(workers);
    p.active = static_cast<int>(started);
  }
  if (started == 0) {
    simulations.resize(1);
    pipeline.reset();
    return run_sequentially(run, program, context, carried, simulations[0]);
  }
  // The buffers of workers the system gave no thread go back now.
  for (std::size_t k = started; k < simulations.size(); ++k) simulations[k] = CellSimulation{};
  std::unique_lock<std::mutex> lock(p.mutex);
  for (;;) {
    p.finished.wait(lock, [&] { return p.over() || p.retired_unjoined > 0; });
    if (p.retired_unjoined > 0) join_retired(p, workers, started, lock);
    else break;
  }
  p.stopped = true;  // every worker leaves
  p.work.notify_all();
  p.turn.notify_all();
  const int status = p.status;
  const bool range_ended = p.range_ended;
  const bool out_of_memory = p.out_of_memory;
  lock.unlock();
  for (std::size_t k = 0; k < started; ++k) {
    if (!workers[k].joined) pthread_join(workers[k].id, nullptr);
  }
  if (out_of_memory) throw std::bad_alloc();
  if (status != 0) return status;
  return range_ended ? 0 : input_ended(run.outputs);
}

}  // namespace

std::size_t ring_length(int threads) {
  return static_cast<std::size_t>(std::clamp(512L * threads, 64L, 16384L));
}

CellContext cell_context(const RunSettings& s) {
  CellContext context;
  context.settings = &s;
  context.draws = prepare_run_draws(s.options.disease, s.options.species, iteration_count(s));
  return context;
}

int run_cells(RunSetup& run, const CellProgram& program, const CellContext& context, CarriedState& carried) {
  return run_cells(run, program, context, carried, run_thread_count());
}

int run_cells(RunSetup& run, const CellProgram& program, const CellContext& context, CarriedState& carried,
              int threads) {
  if (threads <= 1) return run_sequentially(run, program, context, carried, program.new_simulation());
  return run_in_parallel(run, program, context, carried, threads);
}
