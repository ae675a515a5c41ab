// A cell's diagnostic text: every model check appends its line here, and the
// writer prints the whole text when the cell's turn comes, so stderr keeps
// cell order whatever thread computed the cell.
#pragma once

#include <string>

struct Diagnostics {
  std::string text;
};

// Appends one fixed line (its line feed included).
inline void append_diagnostic(Diagnostics& diag, const char* line) { diag.text += line; }

// Appends a line formatted as printf does.
void append_diagnosticf(Diagnostics& diag, const char* format, ...) __attribute__((format(printf, 2, 3)));
