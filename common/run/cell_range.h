// Which cells a run writes: the whole area, or a chunk of it given by the
// environment, whose lines, put after the lines of the cells before it, are
// those of one run over the whole area.
#pragma once

#include <functional>

#include "common/run/run_settings.h"

// ARBO_FIRST_CELL and ARBO_CELL_COUNT, each a whole number (unset: the whole
// area), and ARBO_CELL_INDEX, the chunk index to start from (unset: none).
// Returns 1 after "error: %s must be a whole number of 0 or more: %s\n".
int cell_range_from_environment(CellRange& range);

// Runs body with the standard error stream discarded: a range after the
// first leaves the lines a run prints once, at its set-up, to the first range.
void without_stderr(const std::function<void()>& body);
