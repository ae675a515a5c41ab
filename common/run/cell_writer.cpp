// Lines go out whole, one fwrite per file and cell, in opening order; the
// progress line is erased before any text reaches stderr.
#include "common/run/cell_writer.h"

#include <cstdio>

#include "common/run/interrupt.h"

int emit_cell(OutputFiles& outputs, const CellResult& result) {
  const std::string& text = result.diagnostics.text;
  if (!text.empty()) {
    progress_clear(outputs.progress);
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  if (result.out_of_memory) {
    progress_clear(outputs.progress);
    std::fputs("error: out of memory\n", stderr);
  }
  if (result.status != 0) return result.status;
  if (outputs.with_regions) {
    std::string message;
    if (add_cell_to_regions(outputs.regions, result.population, result.season_levels, message) != 0) {
      progress_clear(outputs.progress);
      std::fputs(message.c_str(), stderr);
      return 1;
    }
  }
  tally_cell(outputs.tally, result);
  std::size_t bytes = 0;
  for (std::size_t f = 0; f < outputs.files.size(); ++f) {
    const std::string& line = result.lines[f];
    std::fwrite(line.data(), 1, line.size(), outputs.files[f].file);
    bytes += line.size();
  }
  if (outputs.write_out != nullptr) note_appended(*outputs.write_out, bytes);
  progress_cell(outputs.progress, result.suitable);
  return 0;
}

void emit_diagnostics_ahead(OutputFiles& outputs, std::string& text) {
  progress_clear(outputs.progress);
  std::fwrite(text.data(), 1, text.size(), stderr);
  text.clear();
}

int cell_boundary(OutputFiles& outputs) {
  // A failed write shows in the stream's error flag once its buffer (4 KiB)
  // goes out, so the run stops within a buffer's worth of cells of a full
  // disk. Flushing every cell instead would cost a write call per file and
  // cell (4 x 10^7 for a large area) for that small gain; reading the flag
  // costs nothing.
  if (outputs_failed(outputs.files)) {
    progress_clear(outputs.progress);
    return check_outputs(outputs.files);
  }
  if (interrupt_received()) {
    progress_clear(outputs.progress);
    return check_interrupt();
  }
  return 0;
}

int input_ended(OutputFiles& outputs) {
  if (!interrupt_received()) return 0;
  progress_clear(outputs.progress);
  return check_interrupt();
}
