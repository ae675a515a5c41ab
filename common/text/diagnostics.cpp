// Formatting into a cell's diagnostic text.
#include "common/text/diagnostics.h"

#include <cstdarg>
#include <cstdio>

// Formats a message onto the end of a cell's text in two passes, one to measure and one to write,
// then lets a large text spill.
void append_diagnosticf(Diagnostics& diag, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  // The first vsnprintf uses up args, so the second needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    const std::size_t start = diag.text.size();
    // The extra byte holds vsnprintf's terminator, and the second resize removes it.
    diag.text.resize(start + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(&diag.text[start], static_cast<std::size_t>(length) + 1, format, again);
    diag.text.resize(start + static_cast<std::size_t>(length));
  }
  va_end(again);
  spill_when_large(diag);
}

void spill_diagnostics(Diagnostics& diag) {
  if (diag.spill.flush != nullptr) diag.spill.flush(diag.spill.writer, diag.spill.cell, diag.text);
}

void drop_diagnostics(void* /*writer*/, long /*cell*/, std::string& text) { text.clear(); }
