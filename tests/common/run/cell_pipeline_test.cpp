// The cell loop on several threads against one: cells that take very
// different times, a resolve step that depends on every earlier cell, cells
// whose text is far too long to hold whole, and a stop late in the area must
// give the same stderr text and the same files.
#include "common/run/cell_pipeline.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include <unistd.h>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

constexpr int cells = 300;

// A run over `cells` cells whose simulation writes its index and the carried
// values it saw into its lines, waits a cell-dependent time, and stops at
// cell `stop_at` (never when negative).
struct Outcome {
  int status;
  std::string err;
  std::string lines[2];
};

// `short_of_memory` simulations, from the second one made on, throw
// std::bad_alloc on every cell, as a worker whose buffers cannot grow; -1:
// every simulation does. With `late`, they first work a while on the cell,
// so that the others have gone on to later cells, some of them waiting to
// print their text after the cell that fails.
Outcome run_with(int threads, int stop_at, int short_of_memory = 0, bool late = false) {
  TempDir dir;
  std::string covariates;
  std::string temperatures;
  for (int i = 0; i < cells; ++i) {
    // Every third line leaves the population out: the reader's carried record supplies it.
    covariates += "0\t0\t10\t27\t1\t" + std::string(i % 5 == 0 ? "150" : "260") + "\t100\t3" +
                  (i % 3 == 0 ? "" : "\t" + std::to_string(100 + i)) + "\n";
    temperatures += "5\t6\t9\t13\t17\t22\t26\t25.5\t21\t16\t10\t" + std::to_string(i % 7) + "\n";
  }
  RunSetup run;
  run.settings.program = ProgramKind::season;
  run.reader.covariates = std::fopen(dir.write("cov.csv", covariates).c_str(), "r");
  run.reader.temperatures = std::fopen(dir.write("temp.csv", temperatures).c_str(), "r");
  const std::string out0 = dir.path() + "/out0.txt";
  const std::string out1 = dir.path() + "/out1.txt";
  run.outputs.files = {{out0, std::fopen(out0.c_str(), "w")}, {out1, std::fopen(out1.c_str(), "w")}};

  CellProgram program;
  auto made = std::make_shared<int>(0);
  program.new_simulation = [stop_at, short_of_memory, late, made] {
    const int k = (*made)++;
    const bool short_one = short_of_memory < 0 || (k >= 1 && k <= short_of_memory);
    return CellSimulation([stop_at, short_one, late](const CellContext&, const CellTask& task, CellResult& result) {
      if (short_one && late) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (short_one) throw std::bad_alloc();
      // Uneven work: some cells take far longer than their neighbours.
      std::this_thread::sleep_for(std::chrono::microseconds((task.index * 7919) % 13 == 0 ? 3000 : 50));
      result.diagnostics.text = "cell " + std::to_string(task.index) + " class " +
                                std::to_string(static_cast<int>(task.kind)) + "\n";
      // Some cells print more than they may hold: their text goes out ahead, in turn.
      bool held_whole = false;
      if (task.index % 37 == 26) {
        for (int line = 0; line < 20000; ++line) {
          append_diagnosticf(result.diagnostics, "cell %ld line %d\n", task.index, line);
          held_whole = held_whole || result.diagnostics.text.size() > diagnostics_spill_size + 64;
        }
      }
      result.lines[0] = std::to_string(task.index) + " " + std::to_string(task.record.population) +
                        (held_whole ? " held whole" : "") + "\n";
      result.lines[1] = std::to_string(task.record.monthly_temps[11]) + "\n";
      if (task.index == stop_at) result.status = 1;
    });
  };
  // The writer's own carried value: a running count only an in-order resolve gets right.
  program.resolve = [](CellResult& result, CarriedState& carried) {
    carried.peaks.density += 1;
    result.lines[1] += std::to_string(carried.peaks.density) + "\n";
  };
  Outcome outcome{};
  const CellContext context = cell_context(run.settings);
  CarriedState carried;
  outcome.err = capture_stderr([&] { outcome.status = run_cells(run, program, context, carried, threads); });
  std::fclose(run.reader.covariates);
  std::fclose(run.reader.temperatures);
  free_line(run.reader.covariate_line);
  free_line(run.reader.temperature_line);
  for (OutputFile& f : run.outputs.files) std::fclose(f.file);
  outcome.lines[0] = read_file(out0);
  outcome.lines[1] = read_file(out1);
  return outcome;
}

}  // namespace

TEST(CellPipeline, ThreadsGiveWhatOneThreadGives) {
  for (const int stop_at : {-1, 0, 137, cells - 1}) {
    const Outcome one = run_with(1, stop_at);
    EXPECT_EQ(one.status, stop_at < 0 ? 0 : 1);
    // Every cell up to the stop printed, in order; no line of the stopping cell.
    EXPECT_NE(one.err.find("cell " + std::to_string(stop_at < 0 ? cells - 1 : stop_at) + " "), std::string::npos);
    EXPECT_EQ(one.lines[0].find("held whole"), std::string::npos);
    if (stop_at == 137) {
      EXPECT_NE(one.err.find("cell 137 line 19999\n"), std::string::npos);
    }
    for (const int threads : {2, 5, 16}) {
      const Outcome many = run_with(threads, stop_at);
      EXPECT_EQ(many.status, one.status) << threads << " threads, stop at " << stop_at;
      EXPECT_EQ(many.err, one.err) << threads << " threads, stop at " << stop_at;
      EXPECT_EQ(many.lines[0], one.lines[0]) << threads << " threads, stop at " << stop_at;
      EXPECT_EQ(many.lines[1], one.lines[1]) << threads << " threads, stop at " << stop_at;
    }
  }
}

std::string without_held_marks(std::string lines) {
  const std::string mark = " held whole";
  for (std::size_t at; (at = lines.find(mark)) != std::string::npos;) lines.erase(at, mark.size());
  return lines;
}

// Workers whose memory runs out leave their cells to the others: the bytes of
// one thread. When every one runs short, the run stops at the first cell
// simulated, with the message, as one thread does.
// Whether every thread of the process but the caller sleeps (state S in
// /proc): the pipeline's other threads then wait for work that cannot come.
bool others_asleep() {
  const std::string self = std::to_string(gettid());
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator("/proc/self/task")) {
    if (e.path().filename() == self) continue;
    const std::string stat = read_file(e.path().string() + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return false;
  }
  return true;
}

// The ring full: the writer is held at the first cell until the reader has
// read (and the workers simulated) as many cells as the ring holds and every
// other thread sleeps, for want of a free slot; then the bytes are one
// thread's. A reader that read past the ring would have overwritten the cell
// being written, and been counted before it slept.
TEST(CellPipeline, AFullRingHoldsTheReaderUntilTheWriterFreesIt) {
  const int threads = 2;
  const long ring = static_cast<long>(ring_length(threads));
  const long area = ring + 300;
  const std::string covariates = [&] {
    std::string text;
    for (long i = 0; i < area; ++i) text += "0\t0\t10\t27\t1\t" + std::string(i % 5 == 0 ? "150" : "260") + "\t100\t3\t" + std::to_string(100 + i) + "\n";
    return text;
  }();
  std::string temperatures;
  for (long i = 0; i < area; ++i) temperatures += "5\t6\t9\t13\t17\t22\t26\t25.5\t21\t16\t10\t" + std::to_string(i % 7) + "\n";
  struct Held {
    std::mutex mutex;
    std::condition_variable more;
    long simulated = 0;
    long at_release = -1;
  };
  const auto run_over = [&](int t, Held& held, std::string& lines) {
    TempDir dir;
    RunSetup run;
    run.settings.program = ProgramKind::season;
    run.reader.covariates = std::fopen(dir.write("cov.csv", covariates).c_str(), "r");
    run.reader.temperatures = std::fopen(dir.write("temp.csv", temperatures).c_str(), "r");
    const std::string out = dir.path() + "/out.txt";
    run.outputs.files = {{out, std::fopen(out.c_str(), "w")}};
    CellProgram program;
    program.new_simulation = [&held] {
      return CellSimulation([&held](const CellContext&, const CellTask& task, CellResult& result) {
        result.lines[0] = std::to_string(task.index) + " " + std::to_string(task.record.population) + "\n";
        std::lock_guard<std::mutex> lock(held.mutex);
        ++held.simulated;
        held.more.notify_all();
      });
    };
    program.resolve = [&held, t, ring](CellResult& result, CarriedState& carried) {
      if (t > 1 && held.at_release < 0) {
        std::unique_lock<std::mutex> lock(held.mutex);
        held.more.wait(lock, [&] { return held.simulated >= ring; });
        // The others go to sleep once nothing is left: look until they have.
        lock.unlock();
        while (!others_asleep()) std::this_thread::yield();
        lock.lock();
        held.at_release = held.simulated;
        // Past the ring the slot being written was overwritten: the run may
        // never end, so the failure is reported now and the test ends here.
        if (held.at_release != ring) {
          ADD_FAILURE() << "the reader read " << held.at_release << " cells into a ring of " << ring;
          std::fflush(stdout);
          std::abort();
        }
      }
      carried.peaks.density += 1;
      result.lines[0] += std::to_string(carried.peaks.density) + "\n";
    };
    const CellContext context = cell_context(run.settings);
    CarriedState carried;
    EXPECT_EQ(run_cells(run, program, context, carried, t), 0);
    std::fclose(run.reader.covariates);
    std::fclose(run.reader.temperatures);
    free_line(run.reader.covariate_line);
    free_line(run.reader.temperature_line);
    std::fclose(run.outputs.files[0].file);
    lines = read_file(out);
  };
  Held alone, together;
  std::string one, many;
  run_over(1, alone, one);
  run_over(threads, together, many);
  // Cell 0 was being written when the ring was full: every slot held a cell.
  EXPECT_EQ(together.at_release, ring);
  EXPECT_EQ(together.simulated, area);
  EXPECT_EQ(many, one);
}

TEST(CellPipeline, WorkersShortOfMemoryLeaveTheirCellsToTheOthers) {
  const Outcome one = run_with(1, -1);
  for (const int threads : {2, 5, 16}) {
    for (const int short_of_memory : {1, threads - 1}) {
      const Outcome many = run_with(threads, -1, short_of_memory);
      EXPECT_EQ(many.status, one.status) << threads << " threads, " << short_of_memory << " short";
      EXPECT_EQ(many.err, one.err) << threads << " threads, " << short_of_memory << " short";
      // A worker left alone with earlier cells to simulate holds its text instead of waiting to print it.
      EXPECT_EQ(without_held_marks(many.lines[0]), one.lines[0]) << threads << " threads, " << short_of_memory << " short";
      EXPECT_EQ(many.lines[1], one.lines[1]) << threads << " threads, " << short_of_memory << " short";
    }
  }
  // The last worker beside the one that fails may be waiting to print a
  // later cell's text: it gives up the wait and simulates the cell left.
  for (int round = 0; round < 8; ++round) {
    const Outcome many = run_with(2, -1, 1, true);
    EXPECT_EQ(many.status, one.status) << "round " << round;
    EXPECT_EQ(many.err, one.err) << "round " << round;
    EXPECT_EQ(without_held_marks(many.lines[0]), one.lines[0]) << "round " << round;
    EXPECT_EQ(many.lines[1], one.lines[1]) << "round " << round;
  }
  const Outcome none = run_with(1, -1, -1);
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("error: out of memory\n"), std::string::npos);
  for (const int threads : {2, 16}) {
    const Outcome many = run_with(threads, -1, -1);
    EXPECT_EQ(many.status, none.status) << threads << " threads";
    EXPECT_EQ(many.err, none.err) << threads << " threads";
    EXPECT_EQ(many.lines[0], none.lines[0]) << threads << " threads";
    EXPECT_EQ(many.lines[1], none.lines[1]) << threads << " threads";
  }
}
