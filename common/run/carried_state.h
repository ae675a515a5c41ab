// The states that pass from one cell to the next, gathered in one place.
// Everything else a cell computes starts afresh, so cells can be simulated in
// any order once each knows what it inherits from these.
#pragma once

#include "common/text/cell_record.h"

// calverin's peak-month indices, -999 until a cell has a monthly mean above
// the floor; a cell without one keeps the previous index.
struct PeakMonths {
  int density = -999;
  int R0 = -999;
};

struct CarriedState {
  // Advanced by the reader, in cell order: a field that a line does not
  // supply keeps the previous line's value.
  CellRecord record;
  // Advanced by the reader, in cell order: albopictus muV over a NaN-temperature
  // day keeps the last evaluated rate (or -999 before the run's first one); it
  // follows from each suitable cell's temperatures alone.
  double muV = -999;
  // Advanced by the writer, in cell order, when it resolves each cell's peaks.
  PeakMonths peaks;
};
