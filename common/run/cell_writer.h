// The one place that writes: a cell's diagnostics to stderr, then its lines
// to the output files, strictly in cell order.
#pragma once

#include "common/run/cell_result.h"
#include "common/run/run_setup.h"

// Prints the cell's diagnostic text and, unless the cell stops the run,
// appends its lines. Returns the cell's status (0, or 1 for a stop).
int emit_cell(OutputFiles& outputs, const CellResult& result);

// Prints a part of a cell's diagnostic text ahead of the cell, at its turn
// (every earlier cell emitted), and clears it.
void emit_diagnostics_ahead(OutputFiles& outputs, std::string& text);

// The boundary after a cell has been emitted: returns 0 to go on, or the exit status the run stops with: 1 after a write
// error (each failed file named), 128 + the signal after SIGINT or SIGTERM.
int cell_boundary(OutputFiles& outputs);

// The end of the input: 0, or the status of a signal that came during the
// last read (it may be what ended a piped input).
int input_ended(OutputFiles& outputs);
