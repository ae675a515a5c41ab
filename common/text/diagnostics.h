// A cell's diagnostic text: every model check appends its line here, and the
// writer prints the whole text when the cell's turn comes, so stderr keeps
// cell order whatever thread computed the cell.
#pragma once

#include <cstddef>
#include <string>

// Where a cell's text goes once it grows large. A cell can print a line on
// every day of every iteration (hundreds of megabytes for a long table), so
// the text may not wait whole for the cell's turn: the run's writer lends a
// flush that prints it when every earlier cell is out (waiting for that) and
// clears it. Without a flush the text is kept whole.
struct DiagnosticsSpill {
  void (*flush)(void* writer, long cell, std::string& text) = nullptr;
  void* writer = nullptr;
  long cell = 0;  // the cell's place in the writer's order
};

struct Diagnostics {
  std::string text;
  DiagnosticsSpill spill;
};

// Text a cell holds before it is flushed.
constexpr std::size_t diagnostics_spill_size = std::size_t{1} << 18;

// Hands the text to the spill's flush, when there is one.
void spill_diagnostics(Diagnostics& diag);

inline void spill_when_large(Diagnostics& diag) {
  if (diag.text.size() >= diagnostics_spill_size && diag.spill.flush != nullptr) spill_diagnostics(diag);
}

// Appends one fixed line (its line feed included).
inline void append_diagnostic(Diagnostics& diag, const char* line) {
  diag.text += line;
  spill_when_large(diag);
}

// Appends a line formatted as printf does.
void append_diagnosticf(Diagnostics& diag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A spill that drops the text: for cells simulated only for their results.
void drop_diagnostics(void* writer, long cell, std::string& text);
