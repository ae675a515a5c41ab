// A run of a contiguous range of an area's cells, whose lines, put after the
// lines of the cells before it, are those of one run over the whole area.
#pragma once

#include <functional>

struct CarriedState;
struct CellContext;
struct CellProgram;
struct RunSetup;

struct CellRange {
  long first = 0;   // the first cell written, from 0 in file order
  long count = -1;  // cells written from there; -1: to the end of the area
};

// ARBO_FIRST_CELL and ARBO_CELL_COUNT, each a whole number (unset: the whole
// area). Returns 1 after "error: %s must be a whole number of 0 or more: %s\n".
int cell_range_from_environment(CellRange& range);

// Runs body with the standard error stream discarded: a range after the
// first leaves the lines a run prints once, at its set-up, to the first range.
void without_stderr(const std::function<void()>& body);

// Brings the reader to the range's first cell in the state the whole run has
// there: the cells before it are read and classified (carried fields, kept
// muV), not simulated; for calverin, the last suitable cells before it are
// simulated once more, unwritten, newest first, until each peak series meets
// a cell that sets its own index. Returns 0, 1 after the message of a cell
// that could not be read, or 128 + the signal after a SIGINT or SIGTERM.
int enter_range(RunSetup& run, const CellContext& context, const CellProgram& program, CarriedState& carried);
