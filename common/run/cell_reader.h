// Reading the area in cell order: each cell's record with its carried fields
// resolved, its class, and the carried muV it starts from. This is the only
// place the carried reader state advances.
#pragma once

#include "common/model/random.h"
#include "common/run/carried_state.h"
#include "common/run/cell_result.h"
#include "common/run/run_settings.h"
#include "common/text/cell_record.h"
#include "common/text/diagnostics.h"

// What every cell of a run shares, read-only while cells are simulated.
struct CellContext {
  const RunSettings* settings = nullptr;
  RunDraws draws;
};

// One cell as the reader hands it to a simulation.
struct CellTask {
  long index = 0;           // 0 for the first cell of the area
  CellRecord record;        // a copy, carried fields resolved
  CellClass kind = CellClass::missing_data;
  double muV = -999;        // the carried albopictus muV at the cell's start
  double muV_after = -999;  // and the one it hands on, as muV_after_cell predicts it
  Diagnostics diagnostics;  // the mask's lines, or the read failure's message
};

// Reads the next cell into `task` (its diagnostics first cleared), classifies
// it and advances `carried`. On ReadStatus::failed the message is in
// task.diagnostics; on end the task is unused. A read that failed once a
// signal had come (a wait for input it ended) is the end: the run then stops
// as interrupted.
ReadStatus read_next_cell(AreaFiles& files, const CellContext& context, CarriedState& carried, CellTask& task);

// The class of a cell, with the mask's messages for a cell that reaches it:
// brinmoor skips the mask for cells of 10 or fewer people.
CellClass classify_cell(const RunSettings& settings, const CellRecord& record, Diagnostics& diag);

// muV after a suitable cell that starts with `entry`: the rate of its last
// evaluated day whose temperature gives one, or `entry` if none does (or if
// the cell evaluates no R0 at all).
double muV_after_cell(const RunSettings& settings, const CellRecord& record, double entry);

// The simulation carries muV again, evaluation by evaluation, and must end
// where the reader's prediction did: the next cells start from that. Returns
// 1 after "error: internal: cell %ld hands on a muV other than predicted\n"
// (cells counted from 1) when the bits differ, a fault of this program; else 0.
int check_muV_after(const CellTask& task, double simulated, Diagnostics& diag);
