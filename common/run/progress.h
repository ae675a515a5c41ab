// The progress line of a run on a terminal: cells done of the total, suitable
// cells, cells per second and time left, redrawn in place on stderr a few
// times a second, and never shown when stderr is not a terminal.
#pragma once

#include <cstdio>
#include <string>

struct Progress {
  bool shown = false;         // stderr is a terminal and the line is not turned off
  std::FILE* stream = stderr;
  long long total = -1;       // cells of the area; -1 when not known
  long long done = 0;
  long long suitable = 0;
  double started = 0;         // seconds on the monotonic clock
  double drawn_at = 0;        // when the line was last drawn (or the run started)
  bool on_screen = false;     // drawn and not erased since
};

// Seconds between two drawings of the line.
constexpr double progress_interval = 0.25;

// Whether the line is shown: stderr is a terminal that can erase a line (TERM
// is not "dumb"), and ARBO_NO_PROGRESS is unset or empty.
bool progress_wanted(bool terminal, const char* opt_out, const char* term);

// Starts the line's clock on `stream` (the run's stderr). Only when the line
// is shown there (as progress_wanted decides for it from the environment) are
// the two area files' lines counted for the total, the shorter one giving the
// number of cells; a file that cannot be counted (a FIFO) leaves the other's count.
// A run of a range (`count` >= 0: at most `count` cells from `first`) totals
// its own cells and counts no line of the area files (a chunk at the end of
// a large area would spend seconds on them); a later progress_range with the
// cells left bounds it further.
Progress start_progress(std::FILE* stream, const std::string& covariates, const std::string& temperatures,
                        long long first = 0, long long count = -1);

// A run of a chunk of the area: `first` cells skipped, at most `count` written
// (-1: to the end). The total becomes the chunk's.
void progress_range(Progress& p, long long first, long long count);

// Lines of a regular file, a last line without a line feed included, counted
// in large blocks; -1 for anything else (a FIFO must not be read twice) or on
// an error.
long long count_lines(const std::string& path);

// One more cell written; redraws the line when the last drawing is at least
// progress_interval old. `now` is on the clock of now_seconds().
void progress_cell(Progress& p, bool suitable);
void progress_cell_at(Progress& p, bool suitable, double now);

// Erases the line if it is on the screen, before other text goes to stderr or
// at the end of the run; it comes back at the next due drawing.
void progress_clear(Progress& p);

// The line's text: the counts, the rate over the whole run and the time left.
std::string progress_text(long long done, long long total, long long suitable, double elapsed);

// A coarse monotonic clock, cheap enough to read at every cell.
double now_seconds();
